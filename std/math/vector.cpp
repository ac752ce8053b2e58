/*
 * Both routines serve storing and loading alike through references, so the order of the calls is
 * the stored layout.
 */
#include "std/math/vector.h"

#include "std/archive/persist.h"

void qf_archive2Vect(qcArchive& a, qc2Vect& v) {
    qf_archiveVersionByte(a, "std/math/vector", 60);
    a.archiveDouble(v.x).archiveDouble(v.y);
}

void qf_archive3Vect(qcArchive& a, qc3Vect& v) {
    qf_archiveVersionByte(a, "std/math/vector", 139);
    a.archiveDouble(v.x).archiveDouble(v.y).archiveDouble(v.z);
}
