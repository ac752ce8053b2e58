// Archive bodies of the exception classes of the foundation and the remote-call layer, and their
// registration with the persistent-type registry, one function per start-up row.
#include "std/archive/persist.h"
#include "std/except/errors.h"
#include "std/rpc/errors.h"
#include "std/rpc/remote.h"

// Family bases: each level moves its own schema byte.
qmDefineArchiveLevel(qcDictionary::Errors, qcException)
    qmDefineArchiveLevel(qcRectErrors::Errors, qcException)
        qmDefineArchiveLevel(qcDevEnv::Errors, qcException)
            qmDefineArchiveLevel(qcRPC::Errors, qcExceptionWithString)

    // Concrete classes: each continues with the body its list names (which may skip a level).
    qmFoundationErrors(qmDefineErrorArchive)
// The remote-call errors carry their message in the family base; RuntimeError's peer code is not
// archived (it arrives with its default code).
#define qmRemoteCallErrors(X)                         \
    X(qcRemoteObject::ObjectMismatch, 0, qcException) \
    X(qcRPC::ObjectMismatch, 0, qcRPC::Errors)        \
    X(qcRPC::UnknownCommunicator, 0, qcRPC::Errors)   \
    X(qcRPC::UnsupportedFunction, 0, qcRPC::Errors)   \
    X(qcRPC::CouldNotStartService, 0, qcRPC::Errors)  \
    X(qcRPC::NestedRPC, 0, qcRPC::Errors)             \
    X(qcRPC::RuntimeError, 0, qcRPC::Errors)
        qmRemoteCallErrors(qmDefineErrorArchive)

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
    qf_registerPersistentClass<qcRPC::RuntimeError>();
}
