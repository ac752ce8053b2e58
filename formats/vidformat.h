/// \file
/// Video formats and the format registry.
///
/// A video format names what a camera delivers and makes acquisition FIFOs. Every format whose
/// record is marked registered is listed, from its construction to its destruction, in one
/// process-wide list sorted by name (UTF-16 code units); a later format of a name replaces the
/// listed one, which is not touched and does not come back when the later one goes. The registry
/// owns no format: built-in formats are static objects, driver formats belong to their board
/// module, file-defined formats to their file. Formats are registered during start-up, while
/// board modules load and in the one-time loading of camera-configuration formats (under the
/// library mutex); look-ups take no lock once that loading is done.
///
/// The layers above this one fill three seams: the board layer says whether a frame grabber
/// accepts a format, the acquisition layer makes the grey FIFO, and the camera-configuration file
/// reader loads the file-defined formats.
#pragma once

#include <string>
#include <vector>

#include <tqx/formats/vidfmt_descriptor.h>
#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

class qcFrameGrabber;
class qcAcqFifo;
class qcGreyAcqFifo;

/// A named video format (what a camera delivers: size, pel format, timing) and the maker of the
/// acquisition FIFOs that acquire it. A program gets one by name, getByName(L"TQX Sim 640x480"),
/// or picks one of registeredFormats(); the registry owns no format and a program never deletes
/// one. newAcqFifo makes the FIFO for a frame grabber.
class qcVideoFormat {
  public:
    /// The frame grabber refuses the format.
    class NotSupported : public qcException {
        qmDeclareException(NotSupported)
    };
    /// No format has the name (or an alias chain comes back to a format it passed).
    class NotFound : public qcException {
        qmDeclareException(NotFound)
    };

    /// Keeps the descriptor (not owned; null raises qcBadPointer) and registers the format.
    explicit qcVideoFormat(const qc_VidFormatDescriptor* descriptor);
    /// Unregisters the format.
    virtual ~qcVideoFormat();
    qcVideoFormat(const qcVideoFormat&) = delete;
    qcVideoFormat& operator=(const qcVideoFormat&) = delete;

    /// A new FIFO on the frame grabber, owned by the caller; NotSupported when the frame grabber
    /// refuses the format.
    virtual qcAcqFifo* newAcqFifo(qcFrameGrabber& frameGrabber) const = 0;

    /// The name in the record of the format's own descriptor (no alias followed).
    const wchar_t* name() const;
    /// The format's own descriptor, or with `follow` the descriptor at the end of its alias chain:
    /// while the camera information names a non-empty format_alias, the format of that name
    /// (getByName). An unknown alias, or a chain that comes back to a format it passed, raises
    /// NotFound.
    const qc_VidFormatDescriptor* descriptor(bool follow) const;

    /// The listed format of exactly that name, or null. Never loads files.
    static qcVideoFormat* findByName(const std::wstring& name);
    /// Loads the camera-configuration formats on first use, then findByName; NotFound for null.
    static qcVideoFormat& getByName(const std::wstring& name);
    /// The listed formats in list order (a copy).
    static std::vector<qcVideoFormat*> registeredFormats();

  protected:
    /// Enters the format in the sorted list (nothing when its record is not marked registered);
    /// an entry of the same name is dropped from the list.
    static void registerFormat(qcVideoFormat* format);
    /// Removes the format from the list when it is listed.
    static void unregisterFormat(qcVideoFormat* format);

  private:
    const qc_VidFormatDescriptor* descriptor_;
};

/// A format that makes grey FIFOs.
class qcGreyVideoFormat : public qcVideoFormat {
  public:
    using qcVideoFormat::qcVideoFormat;
    /// newAcqFifo typed to the grey FIFO.
    virtual qcGreyAcqFifo* newGreyAcqFifo(qcFrameGrabber& frameGrabber) const = 0;
};

/// The grey format class that every standard format derives from; it adds nothing.
class qcStdGreyVideoFormat : public qcGreyVideoFormat {
  public:
    using qcGreyVideoFormat::qcGreyVideoFormat;
};

/// The one concrete format class. Besides the format list, it is listed in the standard-format
/// list, kept by the same rules.
class qcStdVideoFormat : public qcStdGreyVideoFormat {
  public:
    explicit qcStdVideoFormat(const qc_VidFormatDescriptor* descriptor);
    ~qcStdVideoFormat() override;

    /// Both make a grey FIFO when the frame grabber accepts the format; NotSupported otherwise,
    /// and while the board or acquisition layer has filled no seam.
    qcAcqFifo* newAcqFifo(qcFrameGrabber& frameGrabber) const override;
    qcGreyAcqFifo* newGreyAcqFifo(qcFrameGrabber& frameGrabber) const override;

    /// The standard-format list in list order (a copy).
    static std::vector<qcStdVideoFormat*> registeredStdFormats();

  protected:
    static void registerStdFormat(qcStdVideoFormat* format);
    static void unregisterStdFormat(qcStdVideoFormat* format);
};

/// The driver code of an acquisition mode (1 to 19); 0xFFFFFFFF for any other mode.
q_UInt32 qf_acqModeToDriverCode(q_Int32 mode);
