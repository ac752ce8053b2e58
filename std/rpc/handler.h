/// \file
/// The handler registry (what this instance serves to a peer) and the remote function tables
/// (what each peer serves to this instance, as its handshake announced it). Both turn
/// descriptors into the small indices that name a function on the wire.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <tqx/std/rpc/errors.h>
#include <tqx/std/rpc/signature.h>

class qcCommunicator;
class qcMutex;
struct qcTransferArchivePair;

/// A handler runs one request for a peer: the function index has been read from the pair's input
/// archive; it reads the arguments there, runs the function and writes the status byte 0 and the
/// results to the output archive.
using qcRPCHandlerFunction = void (*)(qcTransferArchivePair* archives);

/// What this instance serves to its peers: the registered remote functions by descriptor, with the
/// indices that name them on the wire.
struct qcRPCHandlerRegistry {
    qcRPCHandlerRegistry();
    ~qcRPCHandlerRegistry();

    /// A handler's index is its position.
    std::vector<qcRPCHandlerFunction> handlers;
    std::map<qcRPCSignature, q_UInt32, qcRPCSignatureLess> indexByDescriptor;
    std::unique_ptr<qcMutex> lock;
};

/// Constructing one registers a handler; static initializers make one per remote function.
class qcRPCHandler {
  public:
    /// A descriptor registered a second time with another handler.
    class DuplicateHandler : public qcRPC::Errors {
        qmDeclareException(DuplicateHandler)
        using qcRPC::Errors::Errors;
    };

    qcRPCHandler(qcRPCHandlerFunction handler, const qcRPCSignature& descriptor);
};

qcRPCHandlerRegistry* qf_rpcHandlerRegistry();
/// Index of the handler: a new descriptor gets the next position; the same descriptor with the
/// same handler keeps its index; with another handler: qcRPCHandler::DuplicateHandler.
q_UInt32 qf_registerRPCHandler(qcRPCHandlerRegistry* registry, qcRPCHandlerFunction handler,
                               const qcRPCSignature& descriptor);

/// What a peer serves to this instance, as its handshake announced it: descriptors to wire indices.
struct qcRPCRemoteFunctionTable {
    qcRPCRemoteFunctionTable();
    ~qcRPCRemoteFunctionTable();

    using FunctionMap = std::map<qcRPCSignature, q_UInt32, qcRPCSignatureLess>;
    /// Keyed by the communicator's address.
    std::map<const qcCommunicator*, FunctionMap> byCommunicator;
    std::unique_ptr<qcMutex> lock;
};

qcRPCRemoteFunctionTable* qf_remoteFunctionTable();
/// The peer's index of the descriptor, 0xFFFFFFFF with `found` false when the peer did not
/// announce it; qcRPC::UnknownCommunicator when no handshake with the communicator completed.
q_UInt32 qf_lookupRemoteFunction(qcRPCRemoteFunctionTable* table,
                                 const qcCommunicator* communicator,
                                 const qcRPCSignature& descriptor, bool& found);
/// Replaces the communicator's whole map: descriptor i gets index i (the later of two equal
/// descriptors wins). The caller has checked that there are as many indices as descriptors.
void qf_replaceRemoteFunctions(qcRPCRemoteFunctionTable* table, const qcCommunicator* communicator,
                               const std::vector<qcRPCSignature>& descriptors,
                               const std::vector<q_UInt32>& indices);
