/// \file
/// The remote-call protocol, calling side. A peer is reached through a communicator; each
/// connection is one of its channels, carried by a pair of transfer archives.
///
/// - The shared connection: one per communicator, on its shared channel (default + 1 when the
///   communicator uses the offset channel). It carries the handshake, the control requests that
///   open and close dedicated connections, and the calls made on the shared channel.
/// - Dedicated connections: one per thread, communicator and channel, opened on first use through
///   the shared connection and closed when the thread ends.
///
/// Requests: signed 32-bit function index (from the handshake) and the arguments, or a control
/// code: -3 handshake, -1 open (channel, 1, priority level), -2 close (channel). Replies start with
/// a status byte: 0 results follow, 1 an archived exception, 2 a code and a message, 3 a code.
#pragma once

#include <list>
#include <memory>

#include "std/rpc/handler.h"
#include "std/rpc/remote.h"
#include "std/rpc/signature.h"
#include "std/rpc/transfer.h"
#include "std/thread.h"

class qcMutex;
class qcSemaphore;

constexpr q_UInt16 defaultRPCChannel = 0;

/// Request codes that are not function indices.
enum : q_Int32 { qeRPCOpenRequest = -1, qeRPCCloseRequest = -2, qeRPCHandshakeRequest = -3 };
/// Reply status bytes.
enum : q_UInt8 { qeRPCResults = 0, qeRPCException = 1, qeRPCCodeAndMessage = 2, qeRPCCode = 3 };

/// The channel of the communicator's shared connection.
q_UInt16 qf_rpcSharedChannel(qcCommunicator* communicator);

/// One call in progress; it holds its connection's lock from construction to destruction, so a
/// request and its whole reply never interleave with another call on the same connection.
class qcRPCCall {
public:
    qcRPCCall(qcCommunicator* communicator, q_UInt16 channel);
    ~qcRPCCall();
    qcRPCCall(const qcRPCCall&) = delete;
    qcRPCCall& operator=(const qcRPCCall&) = delete;

    /// Writes the peer's index of the descriptor and answers the output archive, on which the
    /// arguments follow. qcRPC::UnknownCommunicator without a completed handshake,
    /// qcRPC::UnsupportedFunction (message: the declaration) when the peer did not announce it.
    qcTransferArchive& sendFunctionIndex(const qcRPCSignature& descriptor);
    /// Sends the request and reads the reply's status byte: returns when results follow on the
    /// input archive, else throws what the reply describes (after reading all of it).
    void receiveReply();

    qcTransferArchive& input() const { return *archives->input; }
    qcTransferArchive& output() const { return *archives->output; }

    qcCommunicator* communicator;
    qcTransferArchivePair* archives;
    qcMutex* sharedLock;
    qcSemaphore* dedicatedLock;
    /// Put back on the streams when the call ends, when 0 or more.
    double savedInputTimeout;
    double savedOutputTimeout;
};

struct qcRPCSharedConnection {
    qcCommunicator* communicator = nullptr;
    qcTransferArchivePair* archives = nullptr;
    qcMutex* lock = nullptr;
};

struct qcRPCDedicatedConnection {
    qcCommunicator* communicator = nullptr;
    /// As the peer answered it when the connection was opened.
    q_UInt16 channel = 0;
    qcTransferArchivePair* archives = nullptr;
    qcSemaphore* lock = nullptr;
};

struct qcRPCThreadEntry {
    qcThreadID thread;
    std::list<qcRPCDedicatedConnection> dedicatedConnections;
};

struct qcRPCConnectionManager {
    qcRPCConnectionManager();
    /// Frees the records only: no close requests at exit, and no archives or locks are deleted.
    ~qcRPCConnectionManager();

    std::list<qcRPCThreadEntry> threadEntries;
    std::list<qcRPCSharedConnection> sharedConnections;
    /// Re-entrant: the handshake and the opening and closing of dedicated connections take it
    /// again on the same thread.
    std::unique_ptr<qcMutex> lock;
};

qcRPCConnectionManager* qf_rpcConnectionManager();
void qf_acquireSharedConnection(qcRPCConnectionManager* manager, qcCommunicator* communicator,
                                qcRPCCall& call);
void qf_acquireDedicatedConnection(qcRPCConnectionManager* manager, qcCommunicator* communicator,
                                   q_UInt16 channel, qcRPCCall& call);
qcRPCSharedConnection& qf_findOrOpenSharedConnection(qcRPCConnectionManager* manager,
                                                     qcCommunicator* communicator);
void qf_rpcHandshake(qcRPCRemoteFunctionTable* table, qcCommunicator* communicator);
void qf_closeDedicatedConnection(qcRPCConnectionManager* manager,
                                 qcRPCDedicatedConnection& connection);
void qf_closeThreadEntry(qcRPCConnectionManager* manager, qcRPCThreadEntry& entry,
                         qcCommunicator* communicator);
void qf_closeConnectionsOfThread(qcRPCConnectionManager* manager, const qcThreadID& thread);
void qf_rpcThreadExitHook(const qcThreadID& thread, void* argument);

/// Drops every connection to the communicator, without close requests, and the table of its
/// functions; for a communicator that is about to be destroyed (connections are keyed by its
/// address). No call on it may be in progress.
void qf_forgetCommunicator(qcCommunicator* communicator);
