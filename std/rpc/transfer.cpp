#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include <tqx/platform/clock.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/resource.h>
#include <tqx/std/rpc/remote.h>
#include <tqx/std/rpc/transfer.h>

namespace plat = tqx::platform;

namespace {

constexpr const char* kFile = "std/rpc/transfer";
constexpr double kForever = std::numeric_limits<double>::infinity();

double secondsSince(std::uint64_t startTicks) {
    return static_cast<double>(plat::monotonicTicks() - startTicks) /
           static_cast<double>(plat::monotonicFrequency());
}

// What is left of `timeout` seconds counted from `startTicks`: +infinity stays +infinity; a time
// that has run out, or is not a number, is 0 (test once, do not wait).
double timeLeft(double timeout, std::uint64_t startTicks) {
    if (timeout == kForever) return kForever;
    const double left = timeout - secondsSince(startTicks);
    return left > 0.0 ? left : 0.0;
}

// Reads the channel's stream one byte at a time, giving each wait for the peer what is left of a
// shared time, so that header bytes which come apart cannot take that time twice.
class TimedReader : public std::streambuf {
  public:
    TimedReader(qcChannelStreamBuf& stream, double seconds)
        : stream_(stream), seconds_(seconds), start_(plat::monotonicTicks()) {}

  protected:
    int_type underflow() override {
        stream_.setTimeout(timeLeft(seconds_, start_));
        const int_type c = stream_.sbumpc();
        if (traits_type::eq_int_type(c, traits_type::eof())) return c;
        byte_ = traits_type::to_char_type(c);
        setg(&byte_, &byte_, &byte_ + 1);
        return c;
    }

  private:
    qcChannelStreamBuf& stream_;
    double seconds_;
    std::uint64_t start_;
    char byte_ = 0;
};

// The open streams of remote-call channels, so that forgetting a communicator can wake the calls
// blocked in them, and the communicators being forgotten. A stream leaves before it is deleted,
// under the same lock as the interruptions, so no stream is interrupted after its end.
struct LiveStreams {
    std::mutex lock;
    std::map<qcChannelStreamBuf*, qcCommunicator*> streams;
    std::map<qcCommunicator*, int> forgetting;
};

// Never destroyed: an archive may still end during the exit steps.
LiveStreams& live() {
    static auto* l = new LiveStreams;
    return *l;
}

void refuseIfForgetting(LiveStreams& l, qcCommunicator* communicator) {
    if (l.forgetting.count(communicator)) throw qcArchive::BadBuffer(kFile, __LINE__);
}

void enlist(qcCommunicator* communicator, qcChannelStreamBuf* in, qcChannelStreamBuf* out) {
    LiveStreams& l = live();
    std::lock_guard<std::mutex> g(l.lock);
    refuseIfForgetting(l, communicator);
    l.streams[in] = communicator;
    l.streams[out] = communicator;
}

void unlist(qcChannelStreamBuf* stream) noexcept {
    if (!stream) return;
    LiveStreams& l = live();
    std::lock_guard<std::mutex> g(l.lock);
    l.streams.erase(stream);
}

void replace(qcTransferArchive*& slot, qcTransferArchive* fresh) {
    if (slot != fresh) delete slot;
    slot = fresh;
}

// With `rpc` the header read waits without limit; otherwise it shares the timeout with the
// opening, so that a peer that opens the channel and stays silent cannot hang a timed call.
void openPair(qcTransferArchivePair& pair, qcCommunicator* communicator, q_UInt16 channel,
              double timeout, bool rpc) {
    const std::uint64_t start = plat::monotonicTicks();
    qcChannelStreamBuf* in = nullptr;
    qcChannelStreamBuf* out = nullptr;
    if (rpc) {
        {
            LiveStreams& l = live();
            std::lock_guard<std::mutex> g(l.lock);
            refuseIfForgetting(l, communicator);
        }
        communicator->openRPCStreams(channel, in, out, timeout);
    } else {
        communicator->openStreams(channel, in, out, timeout);
    }
    // The output stream waits here until its archive takes it.
    std::unique_ptr<qcChannelStreamBuf> pendingOut(out);
    if (!in || !out) {
        delete in;
        throw qcArchive::BadBuffer(kFile, __LINE__);
    }
    // Listed before the header is read, so that a peer which never sends it can be interrupted.
    if (rpc) {
        try {
            enlist(communicator, in, out);
        } catch (...) {
            delete in;
            throw;
        }
    }
    qcTransferArchive* input = nullptr;
    try {
        const double headerSeconds = rpc ? kForever : timeLeft(timeout, start);
        input = new qcTransferArchive(in, qcArchive::load, communicator, headerSeconds);
    } catch (...) {
        unlist(pendingOut.get());
        throw;
    }
    replace(pair.input, input);
    qcTransferArchive* output =
        new qcTransferArchive(pendingOut.release(), qcArchive::store, communicator);
    replace(pair.output, output);
}

}  // namespace

qcTransferArchive::qcTransferArchive(qcChannelStreamBuf* stream_, q_UInt32 mode,
                                     qcCommunicator* communicator_)
    : qcTransferArchive(stream_, mode, communicator_, kForever) {}

qcTransferArchive::qcTransferArchive(qcChannelStreamBuf* stream_, q_UInt32 mode,
                                     qcCommunicator* communicator_, double headerSeconds)
    : qcArchive(stream_, mode, qcArchive::littleEndian, false),
      stream(stream_),
      communicator(communicator_) {
    try {
        stream->setTimeout(kForever);
        if (mode == qcArchive::load && headerSeconds != kForever) {
            TimedReader reader(*stream, headerSeconds);
            replaceStreamBuffer(&reader);
            try {
                archiveHeader();
            } catch (...) {
                replaceStreamBuffer(stream);
                throw;
            }
            replaceStreamBuffer(stream);
            stream->setTimeout(kForever);
        } else {
            archiveHeader();
        }
    } catch (...) {
        unlist(stream);
        delete stream;
        stream = nullptr;
        throw;
    }
}

qcTransferArchive::~qcTransferArchive() {
    if (stream) finishQuietly();
    unlist(stream);
    delete stream;
}

void qcTransferArchive::setTimeout(double seconds) {
    stream->setTimeout(seconds);
}

void qcTransferArchive::flush() {
    if (stream->pubsync() != 0) throw qcArchive::BadBuffer(kFile, __LINE__);
}

void qf_openTransferArchives(qcTransferArchivePair& pair, qcCommunicator* communicator,
                             q_UInt16 channel, double timeout) {
    if (communicator->isLocal()) throw qc_Resource::BrokenLock();
    openPair(pair, communicator, channel, timeout, false);
}

void qf_openRPCTransferArchives(qcTransferArchivePair& pair, qcCommunicator* communicator,
                                q_UInt16 channel, double timeout) {
    if (communicator->isLocal()) return;
    openPair(pair, communicator, channel, timeout, true);
}

void qf_deleteArchivePair(qcTransferArchivePair& pair) {
    delete pair.output;
    pair.output = nullptr;
    delete pair.input;
    pair.input = nullptr;
}

void qf_interruptTransfers(qcCommunicator* communicator) {
    LiveStreams& l = live();
    std::lock_guard<std::mutex> g(l.lock);
    ++l.forgetting[communicator];
    for (const auto& [stream, owner] : l.streams)
        if (owner == communicator) stream->interrupt();
}

void qf_resumeTransfers(qcCommunicator* communicator) {
    LiveStreams& l = live();
    std::lock_guard<std::mutex> g(l.lock);
    const auto it = l.forgetting.find(communicator);
    if (it != l.forgetting.end() && --it->second <= 0) l.forgetting.erase(it);
}

q_UInt32 qf_archiveListHead(qcArchive& archive, std::size_t size) {
    qf_archiveVersionByte(archive, nullptr, 0);
    if (archive.isStoring() && size > 0x7FFFFFFFu) throw qcArchive::BadContent(kFile, __LINE__);
    q_UInt32 count = static_cast<q_UInt32>(size);
    archive.archiveUInt32(count);
    return count;
}

qcArchive& qf_archiveByteVector(qcArchive& archive, std::vector<q_UInt8>& list) {
    return qf_archiveList(archive, list, [](qcArchive&, q_UInt8&) {});
}

qcArchive& qf_archiveUInt32Vector(qcArchive& archive, std::vector<q_UInt32>& list) {
    return qf_archiveList(archive, list, [](qcArchive& a, q_UInt32& v) { a.archiveUInt32(v); });
}

qcTransferLocalState::qcTransferLocalState() : mutex(std::make_unique<qcMutex>(false, L"", false)) {
    std::memset(flags, 1, sizeof flags);
}

qcTransferLocalState::~qcTransferLocalState() = default;

qcTransferLocalState& qf_transferLocalState() {
    static qcTransferLocalState state;
    return state;
}
