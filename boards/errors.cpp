// Codes, raise operations, archive bodies and registration of the board, accelerator and
// driver-backed board errors.
#include <ostream>
#include <string>

#include <tqx/boards/accelerator.h>
#include <tqx/boards/board.h>
#include <tqx/boards/features.h>
#include <tqx/boards/parallelio.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/wtext.h>

void qc_DriverErrorFields::describeFields(std::wostream& out) const {
    if (!detail_.empty()) out << detail_;
    if (lastError_ != 0) out << L" : LastError = " << std::to_wstring(lastError_);
    if (detail_.empty() && lastError_ == 0) out << L"no further information provided";
}

int qc_DriverErrorFields::archiveFields(qcArchive& a, qcException& self, std::size_t classSize,
                                        const char* mismatch) {
    if (qf_archiveVisited(&self, classSize)) return 1;
    q_UInt8 version = 0;
    a.archiveUInt8(version);
    // The family's version is judged only after the exception part has been moved.
    self.qcException::archive(a);
    if (version != 0) throw qcArchive::UnknownVersion(mismatch, version);
    a.archiveWString(detail_);
    a.archiveUInt32(lastError_);
    qf_archiveMarkVisited(&self, classSize);
    return 0;
}

void qcUnknownFG::MissingFunctionality::describe(std::wostream& out) const {
    qcException::describe(out);
    if (driverStatus_ == 0) return;
    std::wstring hex;
    qf_hexToWString(hex, static_cast<q_UInt32>(driverStatus_), 8);
    out << L" : driver status = " << hex;
}

int qcBoard::Errors::archive(qcArchive& a) {
    return archiveFields(a, *this, sizeof(Errors), "qcBoard::Errors class version mismatch");
}

int qcAccelerator::Errors::archive(qcArchive& a) {
    return archiveFields(a, *this, sizeof(Errors), "qcAccelerator::Errors class version mismatch");
}

#define TQX_DEFINE_ERROR(X, CODE, BASE) qmDefineException(X, CODE) qmDefineArchiveLevel(X, BASE)
qmBoardErrors(TQX_DEFINE_ERROR) qmAcceleratorErrors(TQX_DEFINE_ERROR)
    qmUnknownFGErrors(TQX_DEFINE_ERROR)
    // clang-format off
qmFeatureBoardErrors(TQX_DEFINE_ERROR)
qmDefineArchiveLevel(qcParallelIO::Errors, qcException)
qmParallelIOErrors(TQX_DEFINE_ERROR)
#undef TQX_DEFINE_ERROR

// The start-up rows of the board classes: the board and accelerator errors come first of all; the
// driver-backed board's and the features' errors, and the parallel-IO errors, have later rows.
void qf_registerBoardErrorTypes() {
    qmBoardErrors(qmRegisterPersistentClass)
    qmAcceleratorErrors(qmRegisterPersistentClass)
}

void qf_registerMissingFunctionalityType() {
    qmUnknownFGErrors(qmRegisterPersistentClass)
    qmFeatureBoardErrors(qmRegisterPersistentClass)
}

// In registration order, which is not the order of their codes.
void qf_registerParallelIOTypes() {
    qf_registerPersistentClass<qcParallelIO::CannotEnable>();
    qf_registerPersistentClass<qcParallelIO::NotEnabled>();
    qf_registerPersistentClass<qcParallelIO::BadParams>();
    qf_registerPersistentClass<qcParallelIO::NotImplemented>();
    qf_registerPersistentClass<qcParallelIO::Unspecified>();
}
// clang-format on
