#include "std/rpc/transfer.h"

#include <cstring>
#include <limits>

#include "std/archive/persist.h"
#include "std/resource.h"
#include "std/rpc/remote.h"

namespace {

constexpr const char* kFile = "std/rpc/transfer";

// Lists from a peer grow by at most this many elements at a time, whatever count it announced.
constexpr q_UInt32 kChunk = 65536;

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

template <class T>
qcArchive& archiveList(qcArchive& archive, std::vector<T>& list) {
    qf_archiveVersionByte(archive, nullptr, 0);
    if (archive.isStoring() && list.size() > 0x7FFFFFFFu) throw qcArchive::BadContent(kFile, __LINE__);
    q_UInt32 count = static_cast<q_UInt32>(list.size());
    archive.archiveUInt32(count);
    if (archive.isStoring()) {
        if constexpr (sizeof(T) == 1) {
            if (count) archive.archiveBytes(list.data(), static_cast<q_Int32>(count));
        } else {
            for (T& v : list) archive.archiveUInt32(v);
        }
        return archive;
    }
    list.clear();
    while (list.size() < count) {
        const std::size_t step = std::min<std::size_t>(count - list.size(), kChunk);
        const std::size_t at = list.size();
        list.resize(at + step);
        if constexpr (sizeof(T) == 1) {
            archive.archiveBytes(list.data() + at, static_cast<q_Int32>(step));
        } else {
            for (std::size_t i = at; i < at + step; ++i) archive.archiveUInt32(list[i]);
        }
    }
    return archive;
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

qcArchive& qf_archiveByteVector(qcArchive& archive, std::vector<q_UInt8>& list) {
    return archiveList(archive, list);
}

qcArchive& qf_archiveUInt32Vector(qcArchive& archive, std::vector<q_UInt32>& list) {
    return archiveList(archive, list);
}

qcTransferLocalState::qcTransferLocalState() : mutex(std::make_unique<qcMutex>(false, L"", false)) {
    std::memset(flags, 1, sizeof flags);
}

qcTransferLocalState::~qcTransferLocalState() = default;

qcTransferLocalState& qf_transferLocalState() {
    static qcTransferLocalState state;
    return state;
}
