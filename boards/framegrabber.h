/// \file
/// Frame grabbers: what acquires images. A video format asks a frame grabber whether it admits the
/// format and makes its acquisition FIFOs on it.
///
/// qcFrameGrabber is the public handle; it creates its implementation, a qc_FrameGrabber, on first
/// use, once, whichever thread asks first. The admission of a format combines per-board
/// restrictions an administrator sets in the registry with the driver's own answer in acquisition
/// mode 1 or, failing that, mode 5.
///
/// Registry values under HKEY_LOCAL_MACHINE (read afresh by every query, never written; a value
/// that cannot be read counts as absent):
///   SOFTWARE\\Norvane\\TQX\\utconfig\\board\<index>         limitFmt (DWORD) and format0 (SZ):
/// only
///                                                        format0 is admitted
///   SOFTWARE\\Norvane\\TQX\\utconfig\\board_\<type>_\<index> limitFmt or excludeFmt (DWORD) and
/// the
///                                                        list format0, format1, ... format99 (SZ),
///                                                        which ends at its first missing value:
///                                                        only listed formats, or only unlisted
///                                                        ones, are admitted (limitFmt rules)
/// where \<index> is the board's registration index and \<type> its type name. Names compare
/// exactly, case included.
#pragma once

#include <atomic>
#include <string>

#include <tqx/std/startup/acqdata.h>
#include <tqx/std/types.h>

class qcBoard;
class qcVideoFormat;
class qc_VidFormatDescriptor;
class qc_AcqFifo;

/// The implementation behind a frame grabber. The base answers as a frame grabber without a
/// driver: nothing is accepted and no FIFO can be made.
class qc_FrameGrabber {
  public:
    qc_FrameGrabber() = default;
    qc_FrameGrabber(const qc_FrameGrabber&) = delete;
    qc_FrameGrabber& operator=(const qc_FrameGrabber&) = delete;

    /// The driver's state value.
    virtual q_Int32 driverState() = 0;
    virtual ~qc_FrameGrabber() = default;
    /// Operations no frame grabber provides: each throws qcVideoFormat::NotSupported.
    ///@{
    virtual void unsupportedOpA();
    virtual void unsupportedOpB();
    virtual void unsupportedOpC();
    virtual void unsupportedOpD();
    virtual void unsupportedOpE();
    virtual void unsupportedOpF();
    virtual void unsupportedOpG();
    ///@}
    /// A new FIFO of a driver FIFO kind for the format, owned by the caller. The base throws
    /// qcVideoFormat::NotSupported.
    virtual qc_AcqFifo* createFifoWithCode(const qc_VidFormatDescriptor* descriptor, q_UInt32 kind);
    /// A new FIFO of the kind a front end's token names. The base throws NotSupported.
    virtual qc_AcqFifo* createFifo(const qc_VidFormatDescriptor* descriptor,
                                   const qs_FifoKind& token);
    /// Whether the driver knows the format (false in the base).
    virtual bool acceptsFormat(const qc_VidFormatDescriptor* descriptor);
    /// Accepted with no mode given (acceptsFormatInMode with 0xFFFFFFFF), then acceptsFormat; the
    /// format's aliases are followed (qcVideoFormat::NotFound passes).
    virtual bool isFormatSupported(const qcVideoFormat& format);
    /// Throws qcVideoFormat::NotSupported, like the operations above.
    virtual void unsupportedOpH();
    /// Does nothing in the base.
    virtual void hookA() {}
    /// False in the base.
    virtual bool hookB() { return false; }
    /// Whether the driver accepts the format with no mode given (false in the base).
    virtual bool acceptsFormatAnyMode(const qc_VidFormatDescriptor*) { return false; }
    /// Whether the format is accepted in a driver mode code (qf_acqModeToDriverCode): the base
    /// asks acceptsFormatAnyMode for 0 and 0xFFFFFFFF and refuses every other code.
    virtual bool acceptsFormatInMode(const qc_VidFormatDescriptor* descriptor, q_UInt32 code);
    /// The driver's flag (false in the base).
    virtual bool driverFlag() { return false; }
    /// False in the base.
    virtual bool hookC() { return false; }
    /// The driver's value (0xFFFFFFFE in the base).
    virtual q_UInt32 driverValue() { return 0xFFFFFFFE; }
    /// Sets a driver flag (nothing in the base).
    virtual void setDriverFlag(bool) {}
    /// The driver's text (empty in the base).
    virtual std::wstring driverText() { return std::wstring(); }
    /// Does nothing in the base.
    virtual void hookD() {}
};

/// A board that acquires images: the object a program hands to a video format to make a FIFO
/// (qcVideoFormat::newAcqFifo). A program gets one by casting a board of the list:
/// `dynamic_cast<qcFrameGrabber*>(qcBoard::get(i))`. The driver-facing work happens in its
/// implementation (qc_FrameGrabber), which this handle creates on first use.
class qcFrameGrabber {
  public:
    /// Keeps the implementation (or null: created on first use), not owned.
    explicit qcFrameGrabber(qc_FrameGrabber* implementation = nullptr) noexcept
        : implementation_(implementation) {}
    qcFrameGrabber(const qcFrameGrabber&) = delete;
    qcFrameGrabber& operator=(const qcFrameGrabber&) = delete;

    /// False in every class of this library.
    virtual bool query() { return false; }
    /// The implementation is not owned: a board releases its own.
    virtual ~qcFrameGrabber() = default;

    /// The implementation, created once under the library mutex; null only when the creation
    /// gives none.
    qc_FrameGrabber* implementation();

    /// Admitted by the registry and accepted by the driver in acquisition mode 1, else mode 5.
    bool isFormatSupported(const qcVideoFormat& format);
    /// Admitted by the registry and accepted in the driver code of `mode`. False without an
    /// implementation, and when the format's alias chain names no format; other exceptions pass.
    bool isFormatSupportedInMode(const qcVideoFormat& format, q_Int32 mode);
    /// Both registry rules: the board key's, then the per-board key's.
    bool registryAllowsFormatForBoard(const qcVideoFormat& format);
    /// The board key's rule.
    bool registryAllowsFormat(const qcVideoFormat& format);

  protected:
    /// Makes the implementation on the first implementation() call; the board keeps ownership.
    virtual qc_FrameGrabber* createImplementation() = 0;
    /// Forgets the implementation (its owner deleted it); a later implementation() creates again.
    void forgetImplementation() noexcept { implementation_.store(nullptr); }

  private:
    /// The board this frame grabber is (every frame grabber of the library is one), or null.
    const qcBoard* board() const;

    /// Tested before and after the library mutex is taken.
    std::atomic<qc_FrameGrabber*> implementation_;
};

// --- Per-board registry filter ------------------------------------------------------------------

/// The per-board key of one board: its registration index and the key text made from them once.
struct qc_BoardFormatFilter {
    /// Takes the board's registration index and makes its per-board key.
    explicit qc_BoardFormatFilter(const qcBoard& board);

    /// The board, not owned.
    const qcBoard* board;
    /// Its registration index.
    q_UInt32 index;
    /// Its per-board key (qf_perBoardKey).
    std::wstring key;
};

/// The per-board rule: with neither flag set every format passes; else a format passes exactly
/// when its being listed equals the limit flag.
bool qf_boardFormatFilter(const qc_BoardFormatFilter& filter, const std::wstring& name);
/// The per-board key's limitFmt flag (set when the store cannot be read).
bool qf_boardLimitFlag(const qc_BoardFormatFilter& filter);
/// The per-board key's excludeFmt flag (set when the store cannot be read).
bool qf_boardExcludeFlag(const qc_BoardFormatFilter& filter);
/// Whether one of the values format0, format1 and on up to the first missing one equals the name. A
/// list that fills all 100 values without naming the format does not list it.
bool qf_boardListsFormat(const qc_BoardFormatFilter& filter, const std::wstring& name);

/// The two key texts: "board" and the index, or "board_", the type name (null: none), "_" and
/// the index, each under the configuration root.
///@{
std::wstring qf_boardKey(q_UInt32 index);
std::wstring qf_perBoardKey(const wchar_t* typeName, q_UInt32 index);
///@}
