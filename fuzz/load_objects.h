// The body of the archive-loading fuzz targets: loads persistent objects from arbitrary bytes
// through a memory archive, the way a driver's error report or a peer's reply is read, then lets
// go of each object as its owner would: exceptions are raised, pel roots (counted, and possibly
// shared with a three-plane root that holds them too) are released through handles, anything
// else is deleted. A root is held from the moment it is handed out: a later object that takes and
// drops a reference on it (a three-plane root whose load fails) must not end it under us.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include <tqx/geometry/math/map2d.h>
#include <tqx/geometry/math/xfbase.h>
#include <tqx/geometry/xform3d/xform3d.h>
#include <tqx/pelbuf/pelroot.h>
#include <tqx/std/archive/memarchive.h>
#include <tqx/std/except/except.h>

inline int qf_fuzzLoadObjects(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    // The header's own seekable bit chooses the archive kind, so both kinds are reached.
    const bool seekable = size > 0 && (data[0] & 1) != 0;
    std::set<qcPersistent*> objects;
    std::vector<qcPtrHandle<qc_PelRoot>> roots;
    // Transforms share parts the same way.
    std::vector<qc2XformHandle> transforms;
    // So do the 3D transforms.
    std::vector<qc3DXformHandle> transforms3D;
    // Maps are counted too.
    std::vector<qc2DMapHandle> maps;
    try {
        qcMemoryArchive archive(data, static_cast<q_Int32>(size), seekable, false);
        for (int i = 0; i < 8; ++i) {
            qcPersistent* object = nullptr;
            archive.archivePersistentPointer(nullptr, &object);
            if (auto* root = dynamic_cast<qc_PelRoot*>(object)) {
                roots.emplace_back(root);
            } else if (auto* x = dynamic_cast<qc2XformBase*>(object)) {
                transforms.emplace_back(x);
                // Use what was loaded: a cycle or an empty part must fail cleanly here.
                try {
                    x->mapPoint(qc2Vect(1, 2));
                    x->isLinear();
                    x->inverse();
                } catch (const qcException&) {
                }
            } else if (auto* x3 = dynamic_cast<qc3DXformBase*>(object)) {
                transforms3D.emplace_back(x3);
                try {
                    x3->mapPoint(qc3Vect(1, 2, 3));
                    std::vector<qc3Vect> points = {{1, 2, 3}, {-4, 5, 0.5}};
                    x3->mapPoints(points, points);
                    x3->inverse();
                    x3->clone()->compose(*x3);
                } catch (const qcException&) {
                }
            } else if (auto* m = dynamic_cast<qc2DMap*>(object)) {
                maps.emplace_back(m);
                // Map and derive: an invalid map or hostile values must fail cleanly.
                try {
                    qc2Vect out;
                    m->mapPoint(qc2Vect(1, 2), out);
                    const qc2DLinearMap shift(qc2Affine(qc2Vect(1, 0), qc2Matrix()));
                    m->followedBy(shift)
                        ->precededBy(shift)
                        ->offsetInput(qc2Vect(1, 1))
                        ->offsetOutput(qc2Vect(-1, 0))
                        ->mapPoint(qc2Vect(3, 4), out);
                } catch (const qcException&) {
                }
            } else if (object) {
                objects.insert(object);
            }
        }
    } catch (const qcException&) {
        // Bad input must end here, as a library exception.
    }
    roots.clear();
    transforms.clear();
    transforms3D.clear();
    maps.clear();
    for (qcPersistent* object : objects) {
        if (auto* e = dynamic_cast<qcException*>(object)) {
            try {
                e->raise();
            } catch (const qcException&) {
            }
        } else {
            delete object;
        }
    }
    return 0;
}
