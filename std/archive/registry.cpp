// Archive bodies of the exception classes of the foundation and the remote-call layer, and their
// registration with the persistent-type registry, one function per start-up row.
#include "std/archive/persist.h"
#include "std/except/errors.h"
#include "std/pel_errors.h"
#include "std/rpc/errors.h"
#include "std/rpc/handler.h"
#include "std/rpc/remote.h"
#include "std/xform_errors.h"

// Family bases: each level moves its own schema byte.
qmDefineArchiveLevel(qcDictionary::Errors, qcException)
    qmDefineArchiveLevel(qcRectErrors::Errors, qcException)
        qmDefineArchiveLevel(qcDevEnv::Errors, qcException)
            qmDefineArchiveLevel(qcRPC::Errors, qcExceptionWithString)

    // Concrete classes: each continues with the body its list names (which may skip a level).
    qmFoundationErrors(qmDefineErrorArchive)
// The remote-call errors carry their message in the family base; RuntimeError's peer code is not
// archived (it arrives with its default code).
#define qmRemoteCallErrors(X)                           \
    X(qcRemoteObject::ObjectMismatch, 0, qcException)   \
    X(qcRPC::ObjectMismatch, 0, qcRPC::Errors)          \
    X(qcRPC::UnknownCommunicator, 0, qcRPC::Errors)     \
    X(qcRPC::UnsupportedFunction, 0, qcRPC::Errors)     \
    X(qcRPC::CouldNotStartService, 0, qcRPC::Errors)    \
    X(qcRPC::NestedRPC, 0, qcRPC::Errors)               \
    X(qcRPCHandler::DuplicateHandler, 0, qcRPC::Errors) \
    X(qcRPC::RuntimeError, 0, qcRPC::Errors)
        qmRemoteCallErrors(qmDefineErrorArchive)

    // Pel-buffer and transform families raised by the status-word throwers.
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

void qf_registerRemoteObjectTypes() {
    qf_registerPersistentClass<qcRemoteObject::ObjectMismatch>();
}

void qf_registerRemoteCallTypes() {
    qf_registerPersistentClass<qcRPC::ObjectMismatch>();
    qf_registerPersistentClass<qcRPC::UnknownCommunicator>();
    qf_registerPersistentClass<qcRPC::UnsupportedFunction>();
    qf_registerPersistentClass<qcRPC::CouldNotStartService>();
    qf_registerPersistentClass<qcRPC::NestedRPC>();
    qf_registerPersistentClass<qcRPCHandler::DuplicateHandler>();
    qf_registerPersistentClass<qcRPC::RuntimeError>();
}

void qf_registerPelTypes() {
    qf_registerPersistentClass<qcPel::UnboundWindow>();
    qf_registerPersistentClass<qcPel::BadWindow>();
    qf_registerPersistentClass<qcPel::DisjointWindows>();
    qf_registerPersistentClass<qcPel::BadCoord>();
    qf_registerPersistentClass<qcPel::Unknown>();
    qf_registerPersistentClass<qcPel::NonlinearXform>();
}

void qf_registerTransformAndPelFunctionTypes() {
    qf_registerPersistentClass<qcMathError::Singular>();
    qf_registerPersistentClass<qcMathError::NullVector>();
    qf_registerPersistentClass<qcMathError::DivisionByZero>();
    qf_registerPersistentClass<qc2XformDefs::NotImplemented>();
    qf_registerPersistentClass<qcPelFunc::Range>();
    qf_registerPersistentClass<qcPelFunc::Overlap>();
    qf_registerPersistentClass<qcPelFunc::BadParams>();
    qf_registerPersistentClass<qc2XformDeformDefs::BadParams>();
    qf_registerPersistentClass<qc2XformCalib2Defs::BadParams>();
    qf_registerPersistentClass<qc2XformCalib2Defs::MapsToInfinity>();
    qf_registerPersistentClass<qc2XformCalib2Defs::NumericalError>();
    qf_registerPersistentClass<qc2XformCalib2Defs::InsufficientPoints>();
    qf_registerPersistentClass<qc2XformCalib2Defs::NotImplemented>();
}

void qf_registerLaterTransformAndPelTypes() {
    qf_registerPersistentClass<qc3DMathDefs::BadParams>();
    qf_registerPersistentClass<qc3DMathDefs::ZeroQuaternion>();
    qf_registerPersistentClass<qc3DMathDefs::InvalidAxis>();
    qf_registerPersistentClass<qc3DMathDefs::RotationTooSmall>();
    qf_registerPersistentClass<qc3DMathDefs::NoRotationMatrix>();
    qf_registerPersistentClass<qcPelBufferRange16Defs::MaskWindowMismatch>();
}
