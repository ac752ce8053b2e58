#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

#include <tqx/kernel/internal/qk_once.h>
#include <tqx/platform/clock.h>
#include <tqx/std/clock.h>
#include <tqx/std/libmutex.h>
#include <tqx/std/resource.h>
#include <tqx/std/rpc/call.h>
#include <tqx/std/wtext.h>

namespace plat = tqx::platform;

namespace {

constexpr const char* kFile = "std/rpc/call";
constexpr double kSharedOpenTimeout = 30.0;
constexpr double kForever = std::numeric_limits<double>::infinity();
constexpr double kCloseGrace = 2.0;

constinit tqx::kernel::Once gManagerOnce;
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

// Reads the persistent-object pointer record of a status-1 reply; null for the null pointer.
qcPersistent* readReplyObject(qcTransferArchive& input) {
    qcPersistent* object = nullptr;
    input.archivePersistentPointer(nullptr, &object);
    return object;
}

// Raises the object of a status-1 reply. Only library exceptions are raised; a peer-sent
// BrokenLock would silently end a library thread, and anything else is not an error the caller
// can handle: both become RuntimeError.
[[noreturn]] void raiseReplyObject(qcPersistent* object) {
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

// The input stream of a bounded call: every wait for the peer gets what is left of the call's
// time, so that a peer sending a byte now and then cannot stretch the bound. It passes on only
// what the stream already holds, so it never waits for more than the archive asks.
class qcRPCCall::BoundedInput : public std::streambuf {
  public:
    explicit BoundedInput(qcChannelStreamBuf& stream) : stream_(stream) {}
    void startClock(double seconds) {
        seconds_ = seconds;
        start_ = plat::monotonicTicks();
        started_ = true;
    }
    // Bytes taken from the stream that the archive has not read, or a read that ran out of time:
    // the reply and the stream no longer meet at a message boundary.
    bool misaligned() const { return expired_ || gptr() < egptr(); }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        std::streamsize ready = stream_.in_avail();
        if (ready <= 0) {
            if (ready < 0 || !stream_.isOpen()) return traits_type::eof();
            stream_.setTimeout(timeLeft());
            if (traits_type::eq_int_type(stream_.sgetc(), traits_type::eof())) {
                // Still open: the time ran out; closed: the peer or the transport ended it.
                if (stream_.isOpen()) {
                    expired_ = true;
                    throw qcTimeout::Expired();
                }
                return traits_type::eof();
            }
            ready = std::max<std::streamsize>(stream_.in_avail(), 1);
        }
        const std::streamsize want =
            std::min<std::streamsize>(ready, static_cast<std::streamsize>(buffer_.size()));
        const std::streamsize got = stream_.sgetn(buffer_.data(), want);
        if (got <= 0) return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

  private:
    double timeLeft() const {
        if (!started_) return seconds_;
        if (seconds_ == kForever) return kForever;
        const double spent = static_cast<double>(plat::monotonicTicks() - start_) /
                             static_cast<double>(plat::monotonicFrequency());
        return std::max(seconds_ - spent, 0.0);
    }

    qcChannelStreamBuf& stream_;
    double seconds_ = kForever;
    std::uint64_t start_ = 0;
    bool started_ = false;
    bool expired_ = false;
    std::array<char, 4096> buffer_{};
};

qcRPCCall::qcRPCCall(qcCommunicator* communicator_, q_UInt16 channel)
    : communicator(nullptr),
      archives(nullptr),
      sharedLock(nullptr),
      dedicatedLock(nullptr),
      savedInputTimeout(-1.0),
      savedOutputTimeout(-1.0),
      exceptionsAtStart_(std::uncaught_exceptions()) {
    if (channel == qf_rpcSharedChannel(communicator_))
        qf_acquireSharedConnection(qf_rpcConnectionManager(), communicator_, *this);
    else
        qf_acquireDedicatedConnection(qf_rpcConnectionManager(), communicator_, channel, *this);
    // The request goes to memory first: it reaches the peer whole, or not at all.
    archives->output->divert(&request_);
}

qcRPCCall::~qcRPCCall() {
    if (archives && archives->output) {
        archives->output->divert(nullptr);
        if (archives->input) archives->input->divert(nullptr);
        // Part of a reply still unread, or part of a request sent: no later call could find where
        // the next message starts.
        const bool failing = std::uncaught_exceptions() > exceptionsAtStart_;
        const bool broken = phase_ == Phase::reply ||
                            (failing && phase_ != Phase::idle && phase_ != Phase::complete) ||
                            (bounded_ && bounded_->misaligned() && phase_ != Phase::idle);
        if (broken) {
            breakConnection();
        } else if (savedInputTimeout >= 0.0) {
            archives->input->setTimeout(savedInputTimeout);
            archives->output->setTimeout(savedOutputTimeout);
        }
    }
    if (sharedBusy_) *sharedBusy_ = false;
    if (dedicatedLock) dedicatedLock->unlock();
    if (sharedLock) sharedLock->unlock();
}

void qcRPCCall::breakConnection() noexcept {
    // Closing must not wait for a peer that stopped reading: what is left unsent is dropped.
    archives->output->setTimeout(0.0);
    qf_deleteArchivePair(*archives);
}

void qcRPCCall::begin() {
    if (phase_ == Phase::idle) phase_ = Phase::request;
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
    begin();
    auto wire = static_cast<q_Int32>(index);
    output().archiveInt32(wire);
    return output();
}

void qcRPCCall::setTimeouts(double inputSeconds, double outputSeconds) {
    const auto bound = [](double s) { return s >= 0.0 ? s : 0.0; };  // NaN and below 0: 0
    if (savedInputTimeout < 0.0) {
        savedInputTimeout = archives->input->stream->timeout();
        savedOutputTimeout = archives->output->stream->timeout();
    }
    inputBound_ = bound(inputSeconds);
    outputBound_ = bound(outputSeconds);
    archives->input->setTimeout(inputBound_);
    archives->output->setTimeout(outputBound_);
    if (inputBound_ != kForever && !bounded_) {
        bounded_ = std::make_unique<BoundedInput>(*archives->input->stream);
        archives->input->divert(bounded_.get());
    }
    // Before the request has gone the clock starts again when it goes.
    if (bounded_) bounded_->startClock(inputBound_);
}

// A stream that failed while still open ran out of the time it was given.
void qcRPCCall::failed(bool reading) {
    qcChannelStreamBuf* stream = reading ? archives->input->stream : archives->output->stream;
    const double bound = reading ? inputBound_ : outputBound_;
    if (bound != kForever && stream->isOpen()) throw qcTimeout::Expired();
    throw qcArchive::BadBuffer(kFile, __LINE__);
}

void qcRPCCall::receiveReply() {
    begin();
    phase_ = Phase::reply;
    // The request, whole, behind what the stream holds already (the header of a new connection).
    const std::string request = request_.str();
    request_.str(std::string());
    qcChannelStreamBuf& out = *archives->output->stream;
    const std::uint64_t start = plat::monotonicTicks();
    const auto left = [&] {
        if (outputBound_ == kForever) return kForever;
        const double spent = static_cast<double>(plat::monotonicTicks() - start) /
                             static_cast<double>(plat::monotonicFrequency());
        return std::max(outputBound_ - spent, 0.0);
    };
    constexpr std::size_t kChunk = 4096;
    for (std::size_t at = 0; at < request.size(); at += kChunk) {
        const auto n = static_cast<std::streamsize>(std::min(kChunk, request.size() - at));
        if (outputBound_ != kForever) out.setTimeout(left());
        if (out.sputn(request.data() + at, n) != n) failed(false);
    }
    if (outputBound_ != kForever) out.setTimeout(left());
    if (out.pubsync() != 0) failed(false);
    if (bounded_) bounded_->startClock(inputBound_);
    q_UInt8 status = 0;
    input().archiveUInt8(status);
    switch (status) {
        case qeRPCResults:
            phase_ = Phase::results;
            return;
        case qeRPCException: {
            qcPersistent* object = readReplyObject(input());
            phase_ = Phase::complete;
            raiseReplyObject(object);
        }
        case qeRPCCodeAndMessage: {
            q_Int32 code = 0;
            std::wstring message;
            input().archiveInt32(code);
            input().archiveWString(message);
            phase_ = Phase::complete;
            throw qcRPC::RuntimeError(std::move(message), static_cast<q_UInt32>(code));
        }
        case qeRPCCode: {
            q_Int32 code = 0;
            input().archiveInt32(code);
            phase_ = Phase::complete;
            throw qcRPC::RuntimeError(std::wstring(), static_cast<q_UInt32>(code));
        }
        default:
            // Reading garbage as results would be worse than failing here; the connection is
            // closed with the call.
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
    gManagerOnce.runUnder([] { return qcLockGuard(qf_libraryMutex(), true); },
                          [] {
                              gManager.store(new qcRPCConnectionManager, std::memory_order_release);
                              return qk_kOk;
                          });
    return gManager.load(std::memory_order_acquire);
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
    // A connection without a completed handshake would fail every later call, and one whose
    // handshake broke off is at no message boundary: either is closed, and the next call opens
    // the channel again and retries.
    const auto handshake = [&] {
        try {
            qf_rpcHandshake(qf_remoteFunctionTable(), communicator);
        } catch (...) {
            qf_deleteArchivePair(*connection->archives);
            throw;
        }
    };
    if (!connection) {
        connection = &qf_findOrOpenSharedConnection(manager, communicator);
        handshake();
    }
    lockForever(connection->lock);
    try {
        // This thread's call in progress here would have its reply read by this one.
        if (connection->busy) throw qcRPC::NestedRPC();
        if (!connection->archives->input) {
            // A call that failed part-way closed it: open it anew.
            qf_openRPCTransferArchives(*connection->archives, communicator,
                                       qf_rpcSharedChannel(communicator), kSharedOpenTimeout);
            if (!connection->archives->input || !connection->archives->output) {
                qf_deleteArchivePair(*connection->archives);
                throw qcRPC::UnknownCommunicator();
            }
            handshake();
        }
    } catch (...) {
        connection->lock->unlock();
        throw;
    }
    connection->busy = true;
    call.communicator = communicator;
    call.archives = connection->archives;
    call.sharedLock = connection->lock;
    call.dedicatedLock = nullptr;
    call.sharedBusy_ = &connection->busy;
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
    auto& list = entry->dedicatedConnections;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->communicator != communicator || ((it->channel ^ channel) & 0x0FFF) != 0) continue;
        if (!it->archives->input && it->lock->lock(0.0)) {
            // A call that failed part-way closed it: the peer learns that its channel is free,
            // and a new one is asked for below.
            it->lock->unlock();
            try {
                qf_closeDedicatedConnection(manager, *it);
            } catch (const qcException&) {
                // The shared connection's own failure shows again when the new one is asked for.
            }
            list.erase(it);
            break;
        }
        connection = &*it;
        break;
    }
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
        shared.replyComplete();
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
    const bool open = connection.archives && connection.archives->output;
    if (open) connection.archives->output->flush();
    qcRPCCall shared(connection.communicator, qf_rpcSharedChannel(connection.communicator));
    q_Int32 request = qeRPCCloseRequest;
    q_UInt16 channel = connection.channel;
    shared.output().archiveInt32(request).archiveUInt16(channel);
    shared.receiveReply();
    // Gives the peer time to end the channel before this side closes its streams.
    if (open) qf_sleepSeconds(kCloseGrace);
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
    // Wakes the calls blocked on the peer and keeps new connections from opening; a woken call
    // closes its connection as it ends, without the manager's lock, which is taken here next.
    qf_interruptTransfers(communicator);
    struct Resume {
        qcCommunicator* c;
        ~Resume() { qf_resumeTransfers(c); }
    } resume{communicator};
    qcRPCConnectionManager* manager = qf_rpcConnectionManager();
    {
        qcLockGuard guard(manager->lock.get(), true);
        for (auto it = manager->sharedConnections.begin();
             it != manager->sharedConnections.end();) {
            if (it->communicator != communicator) {
                ++it;
                continue;
            }
            // The call in progress (woken above) ends before what it uses goes.
            lockForever(it->lock);
            freeConnection(it->archives);
            it->lock->unlock();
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
                lockForever(it->lock);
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
