/*
 * Moves points and vectors of doubles, points or integers through an archive, the same functions
 * serving storing and loading. Each record begins with a version byte. The vector functions then
 * branch on direction, since loading must learn the count before it can build elements. Points and
 * integers share one template that takes the per-element step as a callable.
 */
#include <algorithm>
#include <limits>

#include <tqx/geometry/math/vector.h>
#include <tqx/std/archive/persist.h>

void qf_archive2Vect(qcArchive& a, qc2Vect& v) {
    qf_archiveVersionByte(a, "geometry/math/vector", 60);
    a.archiveDouble(v.x).archiveDouble(v.y);
}

void qf_archive3Vect(qcArchive& a, qc3Vect& v) {
    qf_archiveVersionByte(a, "geometry/math/vector", 139);
    a.archiveDouble(v.x).archiveDouble(v.y).archiveDouble(v.z);
}

qcArchive& qf_archiveDoubleVector(qcArchive& a, std::vector<double>& v) {
    qf_archiveVersionByte(a, nullptr, 0);
    if (a.isStoring()) {
        q_UInt32 count = static_cast<q_UInt32>(v.size());
        a.archiveUInt32(count);
        for (double& d : v) a.archiveDouble(d);
        return a;
    }
    q_UInt32 count = 0;
    a.archiveUInt32(count);
    // The announced count only bounds the first reservation; the end of the stream stops a
    // count that promises more than is there.
    std::vector<double> loaded;
    // A count of 10 reserves 10 entries; 4000000000 reserves 4096, and push_back grows the rest.
    loaded.reserve(std::min<q_UInt32>(count, 4096));
    for (q_UInt32 i = 0; i < count; ++i) {
        double d = 0.0;
        a.archiveDouble(d);
        loaded.push_back(d);
    }
    v.swap(loaded);
    return a;
}

namespace {

// The layout of the point and flag vectors; `element` moves one element.
template <class T, class Element>
qcArchive& archiveVector(qcArchive& a, std::vector<T>& v, Element element) {
    qf_archiveVersionByte(a, nullptr, 0);
    if (a.isStoring()) {
        // Tested before the cast, which would wrap: 4294967296 elements would be announced as 0.
        if (v.size() > std::numeric_limits<q_UInt32>::max())
            throw qcArchive::BadContent("geometry/math/vector", __LINE__);
        q_UInt32 count = static_cast<q_UInt32>(v.size());
        a.archiveUInt32(count);
        for (T& x : v) element(x);
        return a;
    }
    q_UInt32 count = 0;
    a.archiveUInt32(count);
    std::vector<T> loaded;
    for (q_UInt32 i = 0; i < count; ++i) {
        T x{};
        element(x);
        loaded.push_back(x);
    }
    // Reached only when no element raised; the previous contents are destroyed with the local
    // vector.
    v.swap(loaded);
    return a;
}

}  // namespace

qcArchive& qf_archive2VectVector(qcArchive& a, std::vector<qc2Vect>& v) {
    // Every point carries its own version byte, so two points take 1 + 4 + 2 * 17 = 39 bytes.
    return archiveVector(a, v, [&](qc2Vect& x) { qf_archive2Vect(a, x); });
}

qcArchive& qf_archiveIntVector(qcArchive& a, std::vector<int>& v) {
    return archiveVector(a, v, [&](int& x) { a.archiveInt(x); });
}
