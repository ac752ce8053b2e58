/// \file
/// The acquisition FIFO an application holds: one per (video format, frame grabber) pair it
/// acquires with. It owns the implementation FIFO that its frame grabber creates and forwards the
/// completions to it; the grey FIFO adds the 8-bit completions, and the standard grey FIFO, which
/// a standard video format makes, attaches a property set to its implementation.
#pragma once

#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/acqimage.h>
#include <tqx/std/except/except.h>
#include <tqx/std/handle.h>
#include <tqx/std/startup/acqdata.h>

class qcFrameGrabber;
class qcVideoFormat;
class qcAnalogAcqProps;

/// An acquisition FIFO: the queue of frames one frame grabber acquires in one video format. A
/// program gets one from the format, `format.newAcqFifo(frameGrabber)`, owns it (delete it, or
/// hold it in a std::unique_ptr) and takes frames with the completion calls; its properties()
/// set the exposure, trigger and the rest. Everything the driver does goes through
/// implementation(), which offers a completion for each pel type.
class qcAcqFifo : public virtual qcRepBase {
  public:
    /// Raised by no code of the library: a driver reports it through its archived errors.
    class StartNotAllowed : public qcException {
        qmDeclareException(StartNotAllowed)
    };
    /// setMaster named a FIFO that cannot lead this one (no driver FIFO, or a driver without
    /// master and slave operation).
    class InvalidMaster : public qcException {
        qmDeclareException(InvalidMaster)
    };
    /// The FIFO could not be made: the frame grabber has no implementation.
    class CouldNotCreate : public qcException {
        qmDeclareException(CouldNotCreate)
    };
    /// A completion's result that the FIFO cannot give as asked. Its detail, when it has one,
    /// is in its text only: the archived form is the bare exception's.
    class BadParams : public qcExceptionWithString {
        qmDeclareException(BadParams)
        BadParams() = default;
        /// The refusal with what was asked and which call gives those pels instead.
        explicit BadParams(const wchar_t* detail) : qcExceptionWithString(detail) {}
    };

    /// The next frame as 8-bit pels, in a new heap buffer owned by the caller, or null when
    /// nothing was delivered within `args.timeout` seconds. What the pels are for each format:
    /// see this file's description.
    virtual qcPelBuffer<q_UInt8>* complete(const qcCompleteArgs& args) = 0;
    /// The next frame as an acquired image of the FIFO's 8-bit completion (code 1), unbound when
    /// nothing was delivered within `args.timeout` seconds. implementation()->completeAcqImage
    /// gives the frame as the driver delivered it, in its own image code.
    virtual qcPtrHandle<qcAcqImage> completeAcqImage(const qcCompleteArgs& args) = 0;
    /// The property set (the FIFO keeps it), or null.
    virtual qcAnalogAcqProps* properties() = 0;
    /// The format the FIFO was made of.
    virtual const qcVideoFormat& videoFormat() = 0;
    /// The frame grabber the FIFO acquires from.
    virtual qcFrameGrabber& frameGrabber() = 0;
    /// 1 for every FIFO of the library (the grey kind).
    virtual q_UInt32 constantOne() = 0;

    /// Deletes the implementation (for a driver FIFO this first turns the trigger off).
    ~qcAcqFifo() override;

    /// The implementation FIFO, which the FIFO owns: every completion (grey 8 and 16 bits,
    /// packed RGB, three planes, the acquired image as delivered), every property and callback.
    qc_AcqFifo* implementation() const noexcept { return implementation_; }

  protected:
    /// The frame grabber's implementation creates the implementation FIFO of `kind` for the
    /// format's descriptor (aliases followed). A frame grabber without an implementation raises
    /// CouldNotCreate; whatever the creation raises passes on.
    qcAcqFifo(const qcVideoFormat& format, qcFrameGrabber& frameGrabber, const qs_FifoKind& kind);

  private:
    qc_AcqFifo* implementation_ = nullptr;
    /// Held for the application; nothing in the library reads or sets them.
    qcPtrHandle<qcAcquireInfoCallback> callbacks_[3];
};

/// The grey FIFO: its completions give every frame as 8-bit grey, whatever the format's pels.
///
/// Which call gives what, by what the format delivers:
/// - 8-bit grey ("TQX Sim 640x480"): complete(), completeInto() and completeAcqImage() (code 1)
///   give the frame's pels as they are.
/// - Deeper grey, 10 to 16 bits, and range ("TQX Sim16 640x480", "TQX Sim Range 640x480"):
///   these give each pel's 8 high bits, as qcAcqImage::toGrey8 does; the full depth comes from
///   `fifo->implementation()->completeAcqImage(args)`, an image of the format's own code
///   (toGrey16 reads it).
/// - A Bayer mosaic ("TQX Sim Bayer 640x480"): these give the mosaic's 8-bit pels as they are;
///   the colour comes from the implementation's completeAcqImage (to3Plane).
/// - Colour (packed RGB, YUV, RGB24, planes): these give the frame's grey (toGrey8's weights);
///   the colour comes from the implementation's completeAcqImage.
/// - Pels with no 8-bit grey form here (more than 8 bits a pel that the driver keeps in its own
///   memory, or an image that cannot become grey): qcAcqFifo::BadParams naming the format and
///   `fifo->implementation()->completeAcqImage(args)`, which gives them.
/// A driver result that does not describe its pels is taken as 8-bit grey.
class qcGreyAcqFifo : public qcAcqFifo {
  public:
    /// The frame's 8-bit grey form in a new heap buffer the caller owns, or null when nothing
    /// was delivered. With makeLocal, pels a driver keeps are copied into this process first.
    qcPelBuffer<q_UInt8>* complete(const qcCompleteArgs& args) override;
    /// The frame's 8-bit grey form as an acquired image of code 1 (Grey8).
    qcPtrHandle<qcAcqImage> completeAcqImage(const qcCompleteArgs& args) override;
    /// The frame's 8-bit grey form (unbound when nothing was delivered).
    qcPelBuffer<q_UInt8> completeInto(const qcCompleteArgs& args);
    q_UInt32 constantOne() override { return 1; }

  protected:
    using qcAcqFifo::qcAcqFifo;
};

struct qs_AcqPropsMaker;  // the property layer's maker (fifo/internal/seams.h)

/// The FIFO a standard video format makes (qcStdVideoFormat::newAcqFifo), with a property set
/// attached to its implementation.
class qcStdGreyAcqFifo : public qcGreyAcqFifo {
  public:
    /// The FIFO of the grey kind, with a new property set attached to its implementation. The set
    /// is the FIFO's from its creation, so an attachment that fails frees it.
    qcStdGreyAcqFifo(const qcVideoFormat& format, qcFrameGrabber& frameGrabber);
    /// Deletes the property set, then the implementation.
    ~qcStdGreyAcqFifo() override;

    qcAnalogAcqProps* properties() override { return properties_; }
    const qcVideoFormat& videoFormat() override { return format_; }
    qcFrameGrabber& frameGrabber() override { return frameGrabber_; }

  private:
    const qs_AcqPropsMaker* maker_ = nullptr;
    qcAnalogAcqProps* properties_ = nullptr;
    const qcVideoFormat& format_;
    qcFrameGrabber& frameGrabber_;
};

/// Concrete classes with their codes and the class their archive body continues with.
#define qmAcqFifoOwnErrors(X)                              \
    X(qcAcqFifo::StartNotAllowed, 0x1000098E, qcException) \
    X(qcAcqFifo::InvalidMaster, 0x10000993, qcException)   \
    X(qcAcqFifo::CouldNotCreate, 0x100009A3, qcException)  \
    X(qcAcqFifo::BadParams, 0x100009C5, qcException)
#define qmAcqFifoErrors(X) qmAcqFifoOwnErrors(X) qmAcqImageErrors(X)
