/// \file
/// Errors of the remote-call layer (family 0x34). Like every library exception they are
/// persistent, so a peer can send one archived in a reply and it is raised again here.
#pragma once

#include <string>

#include <tqx/std/except/except.h>

class qcRPC {
  public:
    /// Base of the remote-call errors (family 0x34), with a message; a peer may send one archived
    /// in a reply.
    class Errors : public qcExceptionWithString {
      public:
        using qcExceptionWithString::qcExceptionWithString;
        int archive(qcArchive& a) override;
    };

    /// Never raised here; may arrive archived from a peer.
    class ObjectMismatch : public Errors {
        qmDeclareException(ObjectMismatch)
        using Errors::Errors;
    };

    /// A peer's coded failure (reply status 2 or 3): its code operation answers the peer's code.
    class RuntimeError : public Errors {
        qmDeclareException(RuntimeError)
        RuntimeError() = default;
        explicit RuntimeError(std::wstring message, q_UInt32 errorCode = 0x10003401)
            : Errors(std::move(message)), errorCode(errorCode) {}
        q_UInt32 errorCode = 0x10003401;
    };

    /// A function index was asked for a communicator without a completed handshake.
    class UnknownCommunicator : public Errors {
        qmDeclareException(UnknownCommunicator)
        using Errors::Errors;
    };

    /// The peer did not announce the function; the message is the function's declaration.
    class UnsupportedFunction : public Errors {
        qmDeclareException(UnsupportedFunction)
        using Errors::Errors;
    };

    /// Never raised here; may arrive archived from a peer.
    class CouldNotStartService : public Errors {
        qmDeclareException(CouldNotStartService)
        using Errors::Errors;
    };

    /// A thread started a call on a dedicated connection on which it already has one open.
    class NestedRPC : public Errors {
        qmDeclareException(NestedRPC)
        using Errors::Errors;
    };
};
