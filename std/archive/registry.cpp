// Archive bodies of the exception classes of the foundation and of the pel-buffer and transform
// families that the status words raise, and the registration of the foundation's classes with the
// persistent-type registry, one function per start-up row (std/startup/startup.cpp).
#include <tqx/std/archive/persist.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/xform_errors.h>

// clang-format off
// Family bases: each level moves its own schema byte.
qmDefineArchiveLevel(qcDictionary::Errors, qcException)
qmDefineArchiveLevel(qcRectErrors::Errors, qcException)
qmDefineArchiveLevel(qcDevEnv::Errors, qcException)

// Concrete classes: each continues with the body its list names (which may skip a level).
qmFoundationErrors(qmDefineErrorArchive)

// Pel-buffer and transform families raised by the status-word throwers. Their registration
// belongs to the rows of their subsystems (pelbuf/, geometry/).
qmDefineArchiveLevel(qcPel::Errors, qcException)
qmDefineArchiveLevel(qcPelFunc::Errors, qcException)
qmDefineArchiveLevel(qcPelBufferRange16Defs::Errors, qcException)
qmDefineArchiveLevel(qcMathError::Errors, qcException)
qmDefineArchiveLevel(qc2XformDefs::Errors, qcException)
qmDefineArchiveLevel(qc2XformDeformDefs::Errors, qcExceptionWithString)
qmDefineArchiveLevel(qc2XformCalib2Defs::Errors, qcExceptionWithString)
qmDefineArchiveLevel(qc2XformPerspectiveDefs::Errors, qcExceptionWithString)
qmDefineArchiveLevel(qc3DMathDefs::Errors, qcExceptionWithString)
qmPelErrors(qmDefineErrorArchive)
qmXformErrors(qmDefineErrorArchive)
    // clang-format on

    void qf_registerMessageCatalogueTypes() {
    qf_registerPersistentClass<qcBadUnicodeChar>();
    qf_registerPersistentClass<qcStringLiteral::BadParams>();
}

void qf_registerArchiveErrorTypes() {
    qmArchiveErrors(qmRegisterPersistentClass)
}

void qf_registerExceptionRootTypes() {
    qf_registerPersistentClass<qcInvariantFailure>();
    qf_registerPersistentClass<qcBadPointer>();
    qf_registerPersistentClass<qcUnsupportedHW>();
    qf_registerPersistentClass<qcUnknownError>();
}

void qf_registerStringResourceTypes() {
    qf_registerPersistentClass<qcDictionary::BadParams>();
}

void qf_registerRectAndDevEnvTypes() {
    qf_registerPersistentClass<qcRectErrors::NoOverlap>();
    qf_registerPersistentClass<qcRectErrors::NegativeSize>();
    qf_registerPersistentClass<qcDevEnv::UserCancelled>();
}

void qf_registerTimeoutTypes() {
    qf_registerPersistentClass<qcTimeout::Expired>();
    qf_registerPersistentClass<qcTimeout::InternalExpired>();
    qf_registerPersistentClass<qcTimeout::Cancel>();
}
