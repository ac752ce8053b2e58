// The seed corpus of the pel-root fuzz target (tests/fuzz_seeds.h).
#include <gtest/gtest.h>

#include <tqx/pelbuf/threeplane.h>

#include "pelbuf_support.h"
#include "tests/fuzz_seeds.h"

using namespace pelbuf_test;

namespace {

// A new root with numbered pels: new storage keeps what the heap left in it, and a seed must be
// the same bytes on every run.
template <class T>
qcPelRoot<T>* numberedSeedRoot(q_Int32 width, q_Int32 height, q_Int32 alignment) {
    auto* root = new qcPelRoot<T>(width, height, alignment);
    const q_Int32 pels = root->rowUpdate() * height;
    for (q_Int32 i = 0; i < pels; ++i) root->firstPel()[i] = static_cast<T>(i % 251 + 1);
    return root;
}

TQX_FUZZ_SEEDS(PelRootArchives, "pelroot_load", "seed") {
    for (bool seekable : {false, true}) {
        for (q_UInt32 order : {qcArchive::littleEndian, qcArchive::bigEndian}) {
            qcPtrHandle<qc_PelRoot> u8(numberedSeedRoot<q_UInt8>(5, 3, 4));
            qcPtrHandle<qc_PelRoot> u16(numberedSeedRoot<q_UInt16>(3, 2, 4));
            qcPtrHandle<qc_PelRoot> f64(numberedSeedRoot<double>(2, 2, 8));
            qcPtrHandle<qc_PelRoot> rgb(new qcPelRoot<qcPackedRGB32Pel>(2, 1, 1));
            qcTypedPelRootHandle<q_UInt8> r(numberedSeedRoot<q_UInt8>(4, 2, 1)),
                g(numberedSeedRoot<q_UInt8>(4, 2, 1));
            qcPtrHandle<qc_PelRoot> planes(new qcPelRoot<qc3PlanePel>(r.get(), g.get(), r.get()));
            qcPtrHandle<qc_PelRoot> plane(r.get());
            StoreArchive s(order, seekable);
            for (qcPtrHandle<qc_PelRoot>* h : {&u8, &u16, &f64, &rgb, &planes, &plane})
                qf_archivePelRootHandle(s.archive, *h);
            s.archive.finishQuietly();
            seeds.push_back(s.bytes());
        }
    }
}

}  // namespace
