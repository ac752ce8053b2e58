/*
 * Defines the pel error classes with their codes, the texts of two of them and the archive step of
 * the coordinate error. The start-up function registers the thrower that turns a 16-bit range
 * status into an exception.
 */
#include <ostream>
#include <string>

#include <tqx/kernel/qk_facility_status.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/status.h>

#define TQX_DEFINE_ERROR(X, CODE, ARCHIVE_BASE) qmDefineException(X, CODE)
qmPelErrors(TQX_DEFINE_ERROR)
#undef TQX_DEFINE_ERROR

    qmDefineException(qcPel::BadCoord, 0x10000405);

void qcPel::BadWindow::describe(std::wostream& out) const {
    if (detail_.empty()) {
        qcException::describe(out);
        return;
    }
    out << detail_;
}

void qcPel::BadCoord::describe(std::wostream& out) const {
    // Formatting the numbers apart from the stream keeps them decimal even when the stream is set
    // to hexadecimal.
    out << L"x=" << std::to_wstring(x) << L", y=" << std::to_wstring(y);
}

int qcPel::BadCoord::archive(qcArchive& a) {
    // The coordinates are moved even when the base part was already moved in this step.
    return qf_archiveLevel(a, this, sizeof(BadCoord), "pelbuf/pbuf_com", 930, [&] {
        Errors::archive(a);
        a.archiveInt32(x).archiveInt32(y);
    });
}

void qf_throwRange16Error(q_UInt32 status) {
    if (status == qk_kRangeMaskWindowMismatch) throw qcPelBufferRange16Defs::MaskWindowMismatch();
}

void qf_initRange16Status() {
    qf_registerErrorFacility(qk_kFacilityRange16, qf_throwRange16Error);
}
