/// \file
/// Archives over the two directions of a communicator channel. A channel is used through a pair:
/// one archive reads what the peer sends, the other writes what is sent to it. They are never
/// seekable, write little-endian, and exchange their two-byte headers as soon as the channel is
/// open: the reading side's header first, so the peer must send its header without waiting.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include <tqx/std/archive/archive.h>
#include <tqx/std/rpc/channel.h>
#include <tqx/std/types.h>

class qcCommunicator;
class qcMutex;

/// An archive over one direction of a communicator channel: never seekable, little-endian.
class qcTransferArchive : public qcArchive {
  public:
    /// Takes the stream (deleted with the archive, also when this constructor throws), sets its
    /// timeout to +infinity and moves the header: reads the peer's in load mode, writes this
    /// side's into the stream's buffer in store mode (it goes out with the first flush).
    qcTransferArchive(qcChannelStreamBuf* stream, q_UInt32 mode, qcCommunicator* communicator);
    /// The same, but in load mode the peer's header must arrive within `headerSeconds` altogether
    /// (its waits share that time; +infinity waits without limit, 0 or less or not a number tests
    /// once): a peer that stays silent ends the read with qcArchive::Eof, as a timed-out read of a
    /// transfer archive does. The stream's timeout is +infinity again once the header is in.
    qcTransferArchive(qcChannelStreamBuf* stream, q_UInt32 mode, qcCommunicator* communicator,
                      double headerSeconds);
    ~qcTransferArchive() override;
    qcTransferArchive(const qcTransferArchive&) = delete;
    qcTransferArchive& operator=(const qcTransferArchive&) = delete;

    void setTimeout(double seconds);
    /// Sends the buffered bytes to the peer; qcArchive::BadBuffer when the stream cannot.
    void flush();

    qcChannelStreamBuf* stream;
    qcCommunicator* communicator;

  private:
    friend class qcRPCCall;
    // A remote call builds its request in memory and bounds its reply's reading: the archive
    // works on `buffer` until given null, which gives it back its own stream.
    void divert(std::streambuf* buffer) noexcept { replaceStreamBuffer(buffer ? buffer : stream); }
};

/// Whoever deletes a pair's archives deletes `output` first, then `input` (qf_deleteArchivePair).
struct qcTransferArchivePair {
    qcTransferArchive* input = nullptr;
    qcTransferArchive* output = nullptr;
};

/// Opens the channel through qcCommunicator::openStreams and replaces both archives of the pair;
/// a local communicator is refused with qc_Resource::BrokenLock.
///
/// The timeout bounds the opening and the reading of the peer's header together, so that the
/// accelerator's timed reads (its one user) cannot hang on a peer that opens the channel and stays
/// silent: the header read gets what the opening left of the time, and a header that has not come
/// by then ends the call with qcArchive::Eof (what a timed-out transfer read raises); the pair
/// keeps the archives it had. After the header the streams wait without limit until
/// qcTransferArchive::setTimeout.
void qf_openTransferArchives(qcTransferArchivePair& pair, qcCommunicator* communicator,
                             q_UInt16 channel, double timeout);
/// The same through qcCommunicator::openRPCStreams; a local communicator leaves the pair as it is.
/// Here the timeout bounds only the opening: the header read waits without limit.
void qf_openRPCTransferArchives(qcTransferArchivePair& pair, qcCommunicator* communicator,
                                q_UInt16 channel, double timeout);
void qf_deleteArchivePair(qcTransferArchivePair& pair);

/// Interrupts the streams of every remote-call channel open to the communicator
/// (qcChannelStreamBuf::interrupt), so that a call blocked on its peer wakes with an archive
/// error, and refuses to open new ones (qcArchive::BadBuffer) until qf_resumeTransfers. Used when
/// a communicator is forgotten; the two calls pair up and may nest.
void qf_interruptTransfers(qcCommunicator* communicator);
void qf_resumeTransfers(qcCommunicator* communicator);

/// Lists: version byte 0, unsigned 32-bit count, the elements. Loading grows the list with what
/// actually arrives, so a count from a peer never sizes an allocation by itself.
qcArchive& qf_archiveByteVector(qcArchive& archive, std::vector<q_UInt8>& list);
qcArchive& qf_archiveUInt32Vector(qcArchive& archive, std::vector<q_UInt32>& list);

/// The version byte and the count of a list; storing refuses a list beyond 2^31 - 1 elements.
q_UInt32 qf_archiveListHead(qcArchive& archive, std::size_t size);
/// Lists from a peer grow by at most this many elements at a time, whatever count it announced.
constexpr std::size_t qeListLoadStep = 65536;

/// The same layout for any element: `move(archive, element)` moves one element, and a list of
/// one-byte elements moves as one block.
template <class T, class Move>
qcArchive& qf_archiveList(qcArchive& archive, std::vector<T>& list, Move move) {
    const q_UInt32 count = qf_archiveListHead(archive, list.size());
    const auto block = [&](T* first, std::size_t n) {
        if constexpr (sizeof(T) == 1) {
            if (n) archive.archiveBytes(first, static_cast<q_Int32>(n));
        } else {
            for (std::size_t i = 0; i < n; ++i) move(archive, first[i]);
        }
    };
    if (archive.isStoring()) {
        block(list.data(), list.size());
        return archive;
    }
    list.clear();
    while (list.size() < count) {
        const std::size_t at = list.size();
        const std::size_t step = std::min<std::size_t>(count - at, qeListLoadStep);
        list.resize(at + step);
        block(list.data() + at, step);
    }
    return archive;
}

/// State a transfer archive keeps for its channel: flags and a word under its own mutex.
struct qcTransferLocalState {
    qcTransferLocalState();
    ~qcTransferLocalState();
    q_UInt8 flags[20];
    std::unique_ptr<qcMutex> mutex;
    q_UInt64 word = 0;
};

/// The process-wide record of local pel transfers, made on first use.
qcTransferLocalState& qf_transferLocalState();
