#include <atomic>
#include <utility>

#include <tqx/boards/framegrabber.h>
#include <tqx/boards/internal/seams.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/internal/seams.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/formats/internal/seams.h>
#include <tqx/formats/vidformat.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/pelcopy.h>
#include <tqx/std/startup/internal/rows.h>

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

// The frame's 8-bit grey form: a driver FIFO converts what its driver delivered; any other
// implementation's 8-bit completion is taken as it is.
qcPelBuffer<q_UInt8> greyForm(qc_AcqFifo* implementation, const qcCompleteArgs& args) {
    if (auto* driver = dynamic_cast<qc_UnknownAcqFifo*>(implementation))
        return driver->completeGrey8Form(args);
    return implementation->completeGrey8(args);
}

// With makeLocal, pels that a driver or peer keeps are copied into a root of this process.
void makeLocal(const qcCompleteArgs& args, qcPelBuffer<q_UInt8>& b) {
    if (args.makeLocal && b.isBound() && b.root().communicator) b = qf_localizePelBuffer(b, false);
}

}  // namespace

qcPelBuffer<q_UInt8>* qcGreyAcqFifo::complete(const qcCompleteArgs& args) {
    qcPelBuffer<q_UInt8> b = greyForm(implementation(), args);
    if (!b.isBound()) return nullptr;
    makeLocal(args, b);
    return new qcPelBuffer<q_UInt8>(std::move(b));
}

qcPelBuffer<q_UInt8> qcGreyAcqFifo::completeInto(const qcCompleteArgs& args) {
    if (!args.makeLocal) return greyForm(implementation(), args);
    qcPelBuffer<q_UInt8> b = greyForm(implementation(), args);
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
