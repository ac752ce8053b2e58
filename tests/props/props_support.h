// Helpers of the property tests: the raw archive body of one object, and loading a body into one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include <tqx/std/archive/persist.h>

#include "tests/std/archive/archive_bytes.h"

namespace props_test {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The body an object writes in one archive step, after a little-endian header.
inline Bytes storedBody(qcPersistent& object) {
    StoreArchive s;
    qf_archiveObjectBody(object, s.archive, false);
    return s.body();
}

// Loads `body` (after a little-endian header) into `object` in one archive step.
inline void loadBody(qcPersistent& object, const Bytes& body) {
    LoadArchive l(cat({0x02, 0x01}, body));
    qf_archiveObjectBody(object, l.archive, false);
}

// The little-endian bytes of a double and of a signed 32-bit value.
inline Bytes le(double v) {
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}
inline Bytes le32(q_Int32 v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

}  // namespace props_test
