#include "acq/fifo/acqfifo.h"

#include <atomic>
#include <utility>

#include "acq/boards/framegrabber.h"
#include "acq/boards/unknownfg.h"
#include "acq/fifo/unknown_fifo.h"
#include "acq/formats/vidformat.h"
#include "std/pelbuf/pelbuffer.h"
#include "std/pelbuf/pelcopy.h"
#include "std/startup/startup.h"

namespace {

std::atomic<const qs_AcqPropsMaker*> gPropsMaker{nullptr};

}  // namespace

const qs_AcqPropsMaker* qf_setAcqPropsMaker(const qs_AcqPropsMaker* maker) {
    return gPropsMaker.exchange(maker);
}

qcAcqFifo::qcAcqFifo(const qcVideoFormat& format, qcFrameGrabber& frameGrabber,
                     const qs_FifoKind& kind) {
    qc_FrameGrabber* grabber = frameGrabber.implementation();
    const qc_VidFormatDescriptor* descriptor = format.descriptor(true);
    if (!grabber) throw CouldNotCreate();
    implementation_ = grabber->createFifo(descriptor, kind);
}

// The callback handles go after the implementation, the third first (the array's order).
qcAcqFifo::~qcAcqFifo() {
    delete implementation_;
}

// Completion into pel buffers and images is forwarded in a later stage of the FIFO.
namespace {

// With makeLocal, pels that a driver or peer keeps are copied into a root of this process.
void makeLocal(const qcCompleteArgs& args, qcPelBuffer<q_UInt8>& b) {
    if (args.makeLocal && b.isBound() && b.root().communicator) b = qf_localizePelBuffer(b, false);
}

}  // namespace

qcPelBuffer<q_UInt8>* qcGreyAcqFifo::complete(const qcCompleteArgs& args) {
    qcPelBuffer<q_UInt8> b = implementation()->completeGrey8(args);
    if (!b.isBound()) return nullptr;
    makeLocal(args, b);
    return new qcPelBuffer<q_UInt8>(std::move(b));
}

qcPelBuffer<q_UInt8> qcGreyAcqFifo::completeInto(const qcCompleteArgs& args) {
    if (!args.makeLocal) return implementation()->completeGrey8(args);
    qcPelBuffer<q_UInt8> b = implementation()->completeGrey8(args);
    makeLocal(args, b);
    return b;
}

qcPtrHandle<qcAcqImage> qcGreyAcqFifo::completeAcqImage(const qcCompleteArgs& args) {
    return qcPtrHandle<qcAcqImage>(new qcAcqImage(completeInto(args), 1));
}

qcStdGreyAcqFifo::qcStdGreyAcqFifo(const qcVideoFormat& format, qcFrameGrabber& frameGrabber)
    : qcGreyAcqFifo(format, frameGrabber, qf_greyFifoKind()),
      maker_(gPropsMaker.load()),
      format_(format),
      frameGrabber_(frameGrabber) {
    if (!maker_) return;
    properties_ = maker_->create();
    // The set is the FIFO's from here: an attachment that throws frees it with the FIFO.
    try {
        maker_->attach(*properties_, *implementation());
    } catch (...) {
        maker_->destroy(properties_);
        throw;
    }
}

qcStdGreyAcqFifo::~qcStdGreyAcqFifo() {
    if (properties_) maker_->destroy(properties_);
}

// --- Start-up ------------------------------------------------------------------------------------

namespace {

qs_GreyAcqFifos makeGreyFifo(const qcVideoFormat& format, qcFrameGrabber& frameGrabber) {
    auto* fifo = new qcStdGreyAcqFifo(format, frameGrabber);
    return {fifo, fifo};
}

qc_AcqFifo* makeDriverFifo(qc_UnknownFrameGrabber* frameGrabber,
                           const qc_VidFormatDescriptor* descriptor, q_UInt32 kind) {
    return qc_UnknownAcqFifo::create(frameGrabber, descriptor, kind);
}

}  // namespace

void qf_initFifoLayer() {
    qf_registerFifoTypes();
    qf_setGreyAcqFifoMaker(&makeGreyFifo);
    qf_setUnknownAcqFifoCreator(&makeDriverFifo);
}
