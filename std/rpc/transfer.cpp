#include "std/rpc/transfer.h"

#include <cstring>
#include <limits>

#include "std/archive/persist.h"
#include "std/resource.h"
#include "std/rpc/remote.h"

namespace {

constexpr const char* kFile = "std/rpc/transfer";

void replace(qcTransferArchive*& slot, qcTransferArchive* fresh) {
    if (slot != fresh) delete slot;
    slot = fresh;
}

void openPair(qcTransferArchivePair& pair, qcCommunicator* communicator, q_UInt16 channel,
              double timeout, bool rpc) {
    qcChannelStreamBuf* in = nullptr;
    qcChannelStreamBuf* out = nullptr;
    if (rpc)
        communicator->openRPCStreams(channel, in, out, timeout);
    else
        communicator->openStreams(channel, in, out, timeout);
    // The output stream waits here until its archive takes it.
    std::unique_ptr<qcChannelStreamBuf> pendingOut(out);
    if (!in || !out) {
        delete in;
        throw qcArchive::BadBuffer(kFile, __LINE__);
    }
    qcTransferArchive* input = new qcTransferArchive(in, qcArchive::load, communicator);
    replace(pair.input, input);
    qcTransferArchive* output =
        new qcTransferArchive(pendingOut.release(), qcArchive::store, communicator);
    replace(pair.output, output);
}

}  // namespace

qcTransferArchive::qcTransferArchive(qcChannelStreamBuf* stream_, q_UInt32 mode,
                                     qcCommunicator* communicator_)
    : qcArchive(stream_, mode, qcArchive::littleEndian, false),
      stream(stream_),
      communicator(communicator_) {
    try {
        stream->setTimeout(std::numeric_limits<double>::infinity());
        archiveHeader();
    } catch (...) {
        delete stream;
        stream = nullptr;
        throw;
    }
}

qcTransferArchive::~qcTransferArchive() {
    if (stream) finishQuietly();
    delete stream;
}

void qcTransferArchive::setTimeout(double seconds) { stream->setTimeout(seconds); }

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
