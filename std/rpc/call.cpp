#include <atomic>
#include <limits>

#include <tqx/std/clock.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/resource.h>
#include <tqx/std/rpc/call.h>
#include <tqx/std/rpc/internal/once.h>
#include <tqx/std/wtext.h>

namespace {

constexpr const char* kFile = "std/rpc/call";
constexpr double kSharedOpenTimeout = 30.0;
constexpr double kForever = std::numeric_limits<double>::infinity();
constexpr double kCloseGrace = 2.0;

std::atomic<qcRPCConnectionManager*> gManager{nullptr};

bool sameThread(const qcThreadID& a, const qcThreadID& b) {
    return a.record() == b.record();
}

// Deletes what an opened (or half-opened) connection owns, output archive first.
void freeConnection(qcTransferArchivePair*& archives) {
    if (!archives) return;
    qf_deleteArchivePair(*archives);
    delete archives;
    archives = nullptr;
}

// Opens the RPC archives of a channel on a fresh pair. A communicator that delivers no streams
// (one that shares this process) cannot carry calls.
qcTransferArchivePair* openConnection(qcCommunicator* communicator, q_UInt16 channel,
                                      double timeout) {
    auto* pair = new qcTransferArchivePair;
    try {
        qf_openRPCTransferArchives(*pair, communicator, channel, timeout);
        if (!pair->input || !pair->output) throw qcRPC::UnknownCommunicator();
    } catch (...) {
        freeConnection(pair);
        throw;
    }
    return pair;
}

void lockForever(qc_Resource* resource) {
    if (!resource->lock(kForever)) throw qc_Resource::InternalLockErr();
}

// Reads the object of a status-1 reply and raises it. Only library exceptions are raised; a
// peer-sent BrokenLock would silently end a library thread, and anything else is not an error
// the caller can handle: both become RuntimeError.
// Reads the persistent-object pointer record of a status-1 reply; null for the null pointer.
qcPersistent* readReplyObject(qcTransferArchive& input) {
    qcPersistent* object = nullptr;
    input.archivePersistentPointer(nullptr, &object);
    return object;
}

[[noreturn]] void raiseReplyObject(qcTransferArchive& input) {
    qcPersistent* object = readReplyObject(input);
    auto* e = dynamic_cast<qcException*>(object);
    if (!e) {
        delete object;
        throw qcRPC::RuntimeError(L"the peer's failure reply holds no library exception");
    }
    if (dynamic_cast<qc_Resource::BrokenLock*>(e)) {
        delete e;
        throw qcRPC::RuntimeError(L"the peer's failure reply holds qc_Resource::BrokenLock");
    }
    e->raise();
    throw qcRPC::RuntimeError();  // not reached: raise throws
}

}  // namespace

q_UInt16 qf_rpcSharedChannel(qcCommunicator* communicator) {
    return communicator->usesOffsetChannel() ? defaultRPCChannel + 1 : defaultRPCChannel;
}

// --- calls ---------------------------------------------------------------------------------------

qcRPCCall::qcRPCCall(qcCommunicator* communicator_, q_UInt16 channel)
    : communicator(nullptr),
      archives(nullptr),
      sharedLock(nullptr),
      dedicatedLock(nullptr),
      savedInputTimeout(-1.0),
      savedOutputTimeout(-1.0) {
    if (channel == qf_rpcSharedChannel(communicator_))
        qf_acquireSharedConnection(qf_rpcConnectionManager(), communicator_, *this);
    else
        qf_acquireDedicatedConnection(qf_rpcConnectionManager(), communicator_, channel, *this);
}

qcRPCCall::~qcRPCCall() {
    if (savedInputTimeout >= 0.0 && archives) {
        if (archives->input) archives->input->setTimeout(savedInputTimeout);
        if (archives->output) archives->output->setTimeout(savedOutputTimeout);
    }
    if (dedicatedLock) dedicatedLock->unlock();
    if (sharedLock) sharedLock->unlock();
}

qcTransferArchive& qcRPCCall::sendFunctionIndex(const qcRPCSignature& descriptor) {
    bool found = false;
    const q_UInt32 index =
        qf_lookupRemoteFunction(qf_remoteFunctionTable(), communicator, descriptor, found);
    if (!found) {
        const std::string text = descriptor.text();
        std::wstring message;
        qf_widenBytes(message, text.data(), text.size());
        throw qcRPC::UnsupportedFunction(message);
    }
    auto wire = static_cast<q_Int32>(index);
    output().archiveInt32(wire);
    return output();
}

void qcRPCCall::receiveReply() {
    output().flush();
    q_UInt8 status = 0;
    input().archiveUInt8(status);
    switch (status) {
        case qeRPCResults:
            return;
        case qeRPCException:
            raiseReplyObject(input());
        case qeRPCCodeAndMessage: {
            q_Int32 code = 0;
            std::wstring message;
            input().archiveInt32(code);
            input().archiveWString(message);
            throw qcRPC::RuntimeError(std::move(message), static_cast<q_UInt32>(code));
        }
        case qeRPCCode: {
            q_Int32 code = 0;
            input().archiveInt32(code);
            throw qcRPC::RuntimeError(std::wstring(), static_cast<q_UInt32>(code));
        }
        default:
            // Reading garbage as results would be worse than failing here.
            throw qcArchive::BadContent(kFile, __LINE__);
    }
}

// --- connections ---------------------------------------------------------------------------------

qcRPCConnectionManager::qcRPCConnectionManager()
    : lock(std::make_unique<qcMutex>(false, L"", false)) {}

qcRPCConnectionManager::~qcRPCConnectionManager() = default;

// Lives until the process ends: its connections end with the process, without close requests,
// and what it owns stays reachable.
qcRPCConnectionManager* qf_rpcConnectionManager() {
    return qf_rpcCreateOnce(gManager, nullptr);
}

qcRPCSharedConnection& qf_findOrOpenSharedConnection(qcRPCConnectionManager* manager,
                                                     qcCommunicator* communicator) {
    qcLockGuard guard(manager->lock.get(), true);
    for (qcRPCSharedConnection& c : manager->sharedConnections)
        if (c.communicator == communicator) return c;
    qcTransferArchivePair* pair =
        openConnection(communicator, qf_rpcSharedChannel(communicator), kSharedOpenTimeout);
    qcMutex* mutex = nullptr;
    try {
        mutex = new qcMutex(false, L"", false);
        manager->sharedConnections.push_back({communicator, pair, mutex});
    } catch (...) {
        delete mutex;
        freeConnection(pair);
        throw;
    }
    return manager->sharedConnections.back();
}

void qf_acquireSharedConnection(qcRPCConnectionManager* manager, qcCommunicator* communicator,
                                qcRPCCall& call) {
    qcLockGuard guard(manager->lock.get(), true);
    qcRPCSharedConnection* connection = nullptr;
    for (qcRPCSharedConnection& c : manager->sharedConnections)
        if (c.communicator == communicator) connection = &c;
    if (!connection) {
        connection = &qf_findOrOpenSharedConnection(manager, communicator);
        try {
            qf_rpcHandshake(qf_remoteFunctionTable(), communicator);
        } catch (...) {
            // A connection without a completed handshake would fail every later call; drop it
            // so that the next call opens the channel again and retries.
            for (auto it = manager->sharedConnections.begin();
                 it != manager->sharedConnections.end(); ++it) {
                if (&*it != connection) continue;
                freeConnection(it->archives);
                delete it->lock;
                manager->sharedConnections.erase(it);
                break;
            }
            throw;
        }
    }
    lockForever(connection->lock);
    call.communicator = communicator;
    call.archives = connection->archives;
    call.sharedLock = connection->lock;
    call.dedicatedLock = nullptr;
}

void qf_rpcHandshake(qcRPCRemoteFunctionTable* table, qcCommunicator* communicator) {
    std::vector<qcRPCSignature> descriptors;
    std::vector<q_UInt32> indices;
    {
        qcRPCCall call(communicator, qf_rpcSharedChannel(communicator));
        q_Int32 request = qeRPCHandshakeRequest;
        call.output().archiveInt32(request);
        call.receiveReply();
        qf_archiveRPCSignatureVector(call.input(), descriptors);
        qf_archiveUInt32Vector(call.input(), indices);
    }
    // Every announced function needs its index.
    if (indices.size() < descriptors.size()) throw qcArchive::BadContent(kFile, __LINE__);
    qf_replaceRemoteFunctions(table, communicator, descriptors, indices);
}

void qf_acquireDedicatedConnection(qcRPCConnectionManager* manager, qcCommunicator* communicator,
                                   q_UInt16 channel, qcRPCCall& call) {
    qcLockGuard guard(manager->lock.get(), true);
    const qcThreadID self = qcThreadID::current();
    qcRPCThreadEntry* entry = nullptr;
    for (qcRPCThreadEntry& e : manager->threadEntries)
        if (sameThread(e.thread, self)) entry = &e;
    if (!entry) {
        try {
            self.addExitHook(qf_rpcThreadExitHook, nullptr);
        } catch (const qcThreadID::CouldNotRegister&) {
            // Its connections then last until the process ends.
        }
        manager->threadEntries.push_back({self, {}});
        entry = &manager->threadEntries.back();
    }
    qcRPCDedicatedConnection* connection = nullptr;
    for (qcRPCDedicatedConnection& c : entry->dedicatedConnections)
        if (c.communicator == communicator && ((c.channel ^ channel) & 0x0FFF) == 0)
            connection = &c;
    if (!connection) {
        qcRPCCall shared(communicator, qf_rpcSharedChannel(communicator));
        q_Int32 request = qeRPCOpenRequest;
        q_UInt16 asked = channel;
        q_Int32 one = 1;
        auto priority = static_cast<q_Int32>(qcThreadID::currentPriorityLevel());
        shared.output().archiveInt32(request).archiveUInt16(asked).archiveInt32(one).archiveInt32(
            priority);
        shared.receiveReply();
        q_UInt16 answered = 0;
        shared.input().archiveUInt16(answered);
        // A channel that differs in its low 12 bits would never be found again, and every later
        // call would open yet another connection.
        if (((answered ^ channel) & 0x0FFF) != 0) throw qcArchive::BadContent(kFile, __LINE__);
        qcTransferArchivePair* pair = openConnection(communicator, answered, kForever);
        qcSemaphore* semaphore = nullptr;
        try {
            semaphore = new qcSemaphore(1, 1, L"", false);
            entry->dedicatedConnections.push_back({communicator, answered, pair, semaphore});
        } catch (...) {
            delete semaphore;
            freeConnection(pair);
            throw;
        }
        connection = &entry->dedicatedConnections.back();
    }
    call.communicator = communicator;
    call.archives = connection->archives;
    call.sharedLock = nullptr;
    call.dedicatedLock = nullptr;
    if (!connection->lock->lock(0.0)) throw qcRPC::NestedRPC();
    call.dedicatedLock = connection->lock;
}

void qf_closeDedicatedConnection(qcRPCConnectionManager*, qcRPCDedicatedConnection& connection) {
    // The connection's archives and lock go whatever happens to the close request: a peer that
    // is gone must not leave them behind.
    struct Release {
        qcRPCDedicatedConnection& c;
        ~Release() {
            freeConnection(c.archives);
            delete c.lock;
            c.lock = nullptr;
        }
    } release{connection};
    connection.archives->output->flush();
    qcRPCCall shared(connection.communicator, qf_rpcSharedChannel(connection.communicator));
    q_Int32 request = qeRPCCloseRequest;
    q_UInt16 channel = connection.channel;
    shared.output().archiveInt32(request).archiveUInt16(channel);
    shared.receiveReply();
    // Gives the peer time to end the channel before this side closes its streams.
    qf_sleepSeconds(kCloseGrace);
}

void qf_closeThreadEntry(qcRPCConnectionManager* manager, qcRPCThreadEntry& entry,
                         qcCommunicator* communicator) {
    qcLockGuard guard(manager->lock.get(), true);
    auto& list = entry.dedicatedConnections;
    for (auto it = list.begin(); it != list.end();) {
        if (communicator && it->communicator != communicator) {
            ++it;
            continue;
        }
        try {
            qf_closeDedicatedConnection(manager, *it);
        } catch (const qcException&) {
            // A failed close request still releases the connection; the others are closed too.
        }
        it = list.erase(it);
    }
    if (list.empty()) {
        for (auto it = manager->threadEntries.begin(); it != manager->threadEntries.end(); ++it) {
            if (&*it == &entry) {
                manager->threadEntries.erase(it);
                break;
            }
        }
    }
}

void qf_closeConnectionsOfThread(qcRPCConnectionManager* manager, const qcThreadID& thread) {
    qcLockGuard guard(manager->lock.get(), true);
    for (qcRPCThreadEntry& e : manager->threadEntries) {
        if (sameThread(e.thread, thread)) {
            qf_closeThreadEntry(manager, e, nullptr);
            return;
        }
    }
}

void qf_rpcThreadExitHook(const qcThreadID& thread, void*) {
    try {
        qf_closeConnectionsOfThread(qf_rpcConnectionManager(), thread);
    } catch (const qcException&) {
        // The thread ends either way; the other exit hooks still run.
    }
}

void qf_forgetCommunicator(qcCommunicator* communicator) {
    qcRPCConnectionManager* manager = qf_rpcConnectionManager();
    {
        qcLockGuard guard(manager->lock.get(), true);
        for (auto it = manager->sharedConnections.begin();
             it != manager->sharedConnections.end();) {
            if (it->communicator != communicator) {
                ++it;
                continue;
            }
            freeConnection(it->archives);
            delete it->lock;
            it = manager->sharedConnections.erase(it);
        }
        for (qcRPCThreadEntry& entry : manager->threadEntries) {
            auto& list = entry.dedicatedConnections;
            for (auto it = list.begin(); it != list.end();) {
                if (it->communicator != communicator) {
                    ++it;
                    continue;
                }
                freeConnection(it->archives);
                delete it->lock;
                it = list.erase(it);
            }
        }
    }
    qcRPCRemoteFunctionTable* table = qf_remoteFunctionTable();
    qcLockGuard guard(table->lock.get(), true);
    table->byCommunicator.erase(communicator);
}
