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

#include <limits>
#include <list>
#include <memory>
#include <sstream>

#include <tqx/std/rpc/handler.h>
#include <tqx/std/rpc/remote.h>
#include <tqx/std/rpc/signature.h>
#include <tqx/std/rpc/transfer.h>
#include <tqx/std/thread.h>

class qcMutex;
class qcSemaphore;
struct qcRPCConnectionManager;

/// The default channel of remote calls.
constexpr q_UInt16 defaultRPCChannel = 0;

/// Request codes that are not function indices.
enum : q_Int32 { qeRPCOpenRequest = -1, qeRPCCloseRequest = -2, qeRPCHandshakeRequest = -3 };
/// Reply status bytes.
enum : q_UInt8 { qeRPCResults = 0, qeRPCException = 1, qeRPCCodeAndMessage = 2, qeRPCCode = 3 };

/// The channel of the communicator's shared connection.
q_UInt16 qf_rpcSharedChannel(qcCommunicator* communicator);

/// One call in progress, made by a client stub: it holds its connection's lock from construction
/// to destruction, so a request and its whole reply never interleave with another call on the
/// same connection. The stub writes the function index (sendFunctionIndex) and the arguments,
/// sends them and reads the reply's status (receiveReply), then reads the results from input().
///
/// The request is built in memory and reaches the peer whole, when receiveReply sends it; a
/// request never sent is dropped with the call. A call that ends by an exception after its
/// request was begun, and before its reply was read whole, closes its connection's streams (the
/// peer sees them end), so that the next call opens a new connection instead of reading what was
/// left of this one. Error replies the caller reads whole (status 1 to 3) leave the connection
/// open.
class qcRPCCall {
  public:
    /// Takes the connection of `channel`: the shared one (opened, with the handshake, on first
    /// use) or this thread's dedicated one (opened on first use; qcRPC::NestedRPC when a call of
    /// this thread holds it already). A connection that an earlier call closed is opened anew.
    /// qcRPC::NestedRPC also when this thread has a call open on the shared connection: the
    /// inner call would read the outer one's reply.
    qcRPCCall(qcCommunicator* communicator, q_UInt16 channel);
    /// Ends the call: closes the connection when the call failed part-way (see the class), puts
    /// back the streams' saved timeouts, releases the connection's lock.
    ~qcRPCCall();
    qcRPCCall(const qcRPCCall&) = delete;
    qcRPCCall& operator=(const qcRPCCall&) = delete;

    /// Writes the peer's index of the descriptor and answers the output archive, on which the
    /// arguments follow. qcRPC::UnknownCommunicator without a completed handshake,
    /// qcRPC::UnsupportedFunction (message: the declaration) when the peer did not announce it;
    /// nothing is written then.
    qcTransferArchive& sendFunctionIndex(const qcRPCSignature& descriptor);
    /// Sends the request and reads the reply's status byte: returns when results follow on the
    /// input archive, else throws what the reply describes (after reading all of it).
    void receiveReply();

    /// Bounds this call's waits for the peer, in seconds (+infinity: no limit, the default; 0,
    /// less or not a number: no waiting at all). `outputSeconds` bounds the sending of the
    /// request, `inputSeconds` the arrival of the whole reply, results included, counted from
    /// when the request has gone. A call past a bound ends with qcTimeout::Expired and closes its
    /// connection. The streams' earlier timeouts are kept in savedInputTimeout and
    /// savedOutputTimeout and put back when the call ends. Setting up the call (the wait for a
    /// busy shared connection, the handshake and the opening of a connection) is not bounded:
    /// forgetting the communicator ends those waits.
    void setTimeouts(double inputSeconds, double outputSeconds);
    /// For a stub that checks its results after reading them: the reply has been read whole, so
    /// an exception from here on leaves the connection open.
    void replyComplete() { phase_ = Phase::complete; }

    /// The archive the reply is read from.
    qcTransferArchive& input() const { return *archives->input; }
    /// The archive the request is written to (in memory until receiveReply sends it).
    qcTransferArchive& output() const { return *archives->output; }

    qcCommunicator* communicator;     ///< The peer's communicator.
    qcTransferArchivePair* archives;  ///< The connection's archives.
    qcMutex* sharedLock;              ///< The shared connection's lock, held (null: none).
    qcSemaphore* dedicatedLock;       ///< The dedicated connection's lock, held (null: none).
    /// The streams' timeouts before setTimeouts, put back when the call ends; -1.0 while
    /// setTimeouts has not been used.
    ///@{
    double savedInputTimeout;
    double savedOutputTimeout;
    ///@}

  private:
    friend void qf_acquireSharedConnection(qcRPCConnectionManager*, qcCommunicator*, qcRPCCall&);
    class BoundedInput;
    enum class Phase { idle, request, reply, results, complete };

    void begin();
    void breakConnection() noexcept;
    [[noreturn]] void failed(bool reading);

    Phase phase_ = Phase::idle;
    int exceptionsAtStart_;
    bool* sharedBusy_ = nullptr;  // the shared connection's mark of a call in progress
    std::stringbuf request_;
    std::unique_ptr<BoundedInput> bounded_;
    double inputBound_ = std::numeric_limits<double>::infinity();
    double outputBound_ = std::numeric_limits<double>::infinity();
};

/// A connection that several threads share for their calls to a peer, one call at a time.
/// A pair without archives is a connection that a failed call closed: the next call opens it
/// again.
struct qcRPCSharedConnection {
    qcCommunicator* communicator = nullptr;     ///< The peer's communicator.
    qcTransferArchivePair* archives = nullptr;  ///< The channel's archives.
    qcMutex* lock = nullptr;                    ///< Held by the call in progress.
    /// A call is in progress (changed only under `lock`).
    bool busy = false;
};

/// A connection that one thread uses alone for its calls to a peer. A pair without archives is a
/// connection that a failed call closed: the next call asks the peer for a new one.
struct qcRPCDedicatedConnection {
    qcCommunicator* communicator = nullptr;  ///< The peer's communicator.
    /// As the peer answered it when the connection was opened.
    q_UInt16 channel = 0;
    qcTransferArchivePair* archives = nullptr;  ///< The channel's archives.
    qcSemaphore* lock = nullptr;                ///< Held by the call in progress.
};

/// A thread's entry in the connection manager: its connection to each peer.
struct qcRPCThreadEntry {
    qcThreadID thread;                                         ///< The thread.
    std::list<qcRPCDedicatedConnection> dedicatedConnections;  ///< Its connections.
};

/// The connections of this process to its peers: which channel carries the calls of which thread.
struct qcRPCConnectionManager {
    qcRPCConnectionManager();
    /// Frees the records only: no close requests at exit, and no archives or locks are deleted.
    ~qcRPCConnectionManager();

    std::list<qcRPCThreadEntry> threadEntries;           ///< One per thread with connections.
    std::list<qcRPCSharedConnection> sharedConnections;  ///< One per communicator.
    /// Re-entrant: the handshake and the opening and closing of dedicated connections take it
    /// again on the same thread.
    std::unique_ptr<qcMutex> lock;
};

/// The process's manager, made on first use.
qcRPCConnectionManager* qf_rpcConnectionManager();
/// Gives `call` the communicator's shared connection and its lock, opening the connection and
/// running the handshake on first use (a failed handshake drops the connection again).
void qf_acquireSharedConnection(qcRPCConnectionManager* manager, qcCommunicator* communicator,
                                qcRPCCall& call);
/// Gives `call` this thread's connection on `channel` and its lock, asking the peer to open one
/// on first use.
void qf_acquireDedicatedConnection(qcRPCConnectionManager* manager, qcCommunicator* communicator,
                                   q_UInt16 channel, qcRPCCall& call);
/// The communicator's shared connection, opened when there is none.
qcRPCSharedConnection& qf_findOrOpenSharedConnection(qcRPCConnectionManager* manager,
                                                     qcCommunicator* communicator);
/// Asks the peer for its functions and their indices and records them in `table`.
void qf_rpcHandshake(qcRPCRemoteFunctionTable* table, qcCommunicator* communicator);
/// Asks the peer to close the connection; its archives and lock are freed whatever the answer.
/// Without archives (a failed call closed them) there is nothing left to flush or to wait for.
void qf_closeDedicatedConnection(qcRPCConnectionManager* manager,
                                 qcRPCDedicatedConnection& connection);
/// Closes the thread's connections to `communicator` (null: all of them); an entry left without
/// connections leaves the manager.
void qf_closeThreadEntry(qcRPCConnectionManager* manager, qcRPCThreadEntry& entry,
                         qcCommunicator* communicator);
/// Closes every connection of `thread`.
void qf_closeConnectionsOfThread(qcRPCConnectionManager* manager, const qcThreadID& thread);
/// The thread exit hook that closes the thread's connections (failures are dropped).
void qf_rpcThreadExitHook(const qcThreadID& thread, void* argument);

/// Drops every connection to the communicator, without close requests, and the table of its
/// functions; for a communicator that is about to be destroyed (connections are keyed by its
/// address). Calls on it that are waiting for the peer are woken first (their streams are
/// interrupted: they end with an archive error) and their end is awaited, so nothing they use is
/// freed under them; a stream that cannot be interrupted is waited for until its call ends.
/// Connections cannot be opened to the communicator meanwhile. Not from inside a call on it; a
/// call started after it returns opens a new connection.
void qf_forgetCommunicator(qcCommunicator* communicator);
