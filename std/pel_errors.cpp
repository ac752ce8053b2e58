#include "std/pel_errors.h"

#include <ostream>

#include "std/status.h"

#define TQX_DEFINE_ERROR(X, CODE, ARCHIVE_BASE) qmDefineException(X, CODE)
qmPelErrors(TQX_DEFINE_ERROR)
#undef TQX_DEFINE_ERROR

    void qcPel::BadCoord::describe(std::wostream& out) const {
    out << L"x=" << x << L", y=" << y;
}

void qf_throwRange16Error(q_UInt32 status) {
    if (status == 0x80001521u) throw qcPelBufferRange16Defs::MaskWindowMismatch();
}

void qf_initRange16Status() {
    qf_registerErrorFacility(169, qf_throwRange16Error);
}
