/*
 * Reads yes-or-no answers from an accelerator board through a pair of archives that is opened on
 * demand, and frees those archives together with the image transfer.
 */
#include <tqx/boards/accelerator.h>
#include <tqx/pelbuf/fasttransfer.h>

namespace {

// The channel on which an accelerator board answers its reads.
constexpr q_UInt16 kReadChannel = 2;

bool isOpen(const qcTransferArchive* archive) {
    return archive && archive->stream && archive->stream->isOpen();
}

}  // namespace

qcAccelerator::~qcAccelerator() {
    delete transfer_;
    qf_deleteArchivePair(archives_);
}

void* qcAccelerator::boundObject() {
    return transfer_;
}

bool qcAccelerator::timedChannelRead(double seconds) {
    if (!isOpen(archives_.input) || !isOpen(archives_.output))
        qf_openTransferArchives(archives_, this, kReadChannel, seconds);
    // Set on each call, since archives that are already open may still carry an earlier timeout.
    archives_.input->setTimeout(seconds);
    q_Int32 answer = 0;
    archives_.input->archiveInt32(answer);
    // 0x100 answers false, 0x101 true.
    return (answer & 0xFF) != 0;
}
