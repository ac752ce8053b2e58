#include <tqx/std/archive/persist.h>
#include <tqx/std/rpc/errors.h>
#include <tqx/std/rpc/handler.h>
#include <tqx/std/rpc/remote.h>
#include <tqx/std/startup/internal/rows.h>

qmDefineException(qcRemoteObject::ObjectMismatch, 0x10002600)
    qmDefineException(qcRPC::ObjectMismatch, 0x10003400)
        qmDefineException(qcRPC::UnknownCommunicator, 0x10003402)
            qmDefineException(qcRPC::UnsupportedFunction, 0x10003403)
                qmDefineException(qcRPC::CouldNotStartService, 0x10003405)
                    qmDefineException(qcRPC::NestedRPC, 0x10003406)

    // The peer's code, kept bit for bit.
    q_UInt32 qcRPC::RuntimeError::code() const {
    return errorCode;
}

void qcRPC::RuntimeError::raise() {
    RuntimeError copy(*this);
    delete this;
    throw copy;
}

// --- Archive bodies and the two start-up rows of the remote-call classes -------------------------

// clang-format off
// The remote-call errors carry their message in the family base; RuntimeError's peer code is not
// archived (it arrives with its default code).
#define qmRemoteCallErrors(X)                           \
    X(qcRPC::ObjectMismatch, 0, qcRPC::Errors)          \
    X(qcRPC::UnknownCommunicator, 0, qcRPC::Errors)     \
    X(qcRPC::UnsupportedFunction, 0, qcRPC::Errors)     \
    X(qcRPC::CouldNotStartService, 0, qcRPC::Errors)    \
    X(qcRPC::NestedRPC, 0, qcRPC::Errors)               \
    X(qcRPCHandler::DuplicateHandler, 0, qcRPC::Errors) \
    X(qcRPC::RuntimeError, 0, qcRPC::Errors)

qmDefineArchiveLevel(qcRPC::Errors, qcExceptionWithString)
qmDefineErrorArchive(qcRemoteObject::ObjectMismatch, 0, qcException)
qmRemoteCallErrors(qmDefineErrorArchive)
    // clang-format on

    void qf_registerRemoteObjectTypes() {
    qf_registerPersistentClass<qcRemoteObject::ObjectMismatch>();
}

void qf_registerRemoteCallTypes() {
    qmRemoteCallErrors(qmRegisterPersistentClass)
}
