#include "std/rpc/errors.h"

#include "std/rpc/remote.h"

qmDefineException(qcRemoteObject::ObjectMismatch, 0x10002600)
qmDefineException(qcRPC::ObjectMismatch, 0x10003400)
qmDefineException(qcRPC::UnknownCommunicator, 0x10003402)
qmDefineException(qcRPC::UnsupportedFunction, 0x10003403)
qmDefineException(qcRPC::CouldNotStartService, 0x10003405)
qmDefineException(qcRPC::NestedRPC, 0x10003406)

// The peer's code, kept bit for bit.
q_UInt32 qcRPC::RuntimeError::code() const { return errorCode; }

void qcRPC::RuntimeError::raise() {
    RuntimeError copy(*this);
    delete this;
    throw copy;
}
