/// \file
/// Parallel IO: a board's digital lines (triggers, strobes, lights, general IO) under an IO
/// configuration.
///
/// An application casts a board to qcParallelIO and asks for lines by the driver's number; the
/// board's current qcIOConfig decides which numbers exist and how many there are. qcUnknownPIO
/// implements it for the driver-backed models over a line set read from the driver (interface 54),
/// each line a qc_UnknownIOLine over the driver's line interface (69). Lines are kept by the
/// number the driver gave them, so a line the driver skipped is never mistaken for its neighbour.
#pragma once

#include <map>
#include <memory>

#include <tqx/boards/driverref.h>
#include <tqx/std/except/except.h>
#include <tqx/std/types.h>

class qcIOConfig;
class qcInputLine;
class qc_Resource;
class qc_UnknownFrameGrabber;

/// One digital line of a board.
class qc_IOLine {
  public:
    qc_IOLine() = default;
    qc_IOLine(const qc_IOLine&) = delete;
    qc_IOLine& operator=(const qc_IOLine&) = delete;

    /// The level.
    virtual bool state() = 0;
    /// Sets the level.
    virtual void setState(bool level) = 0;
    /// The driver's value of the line.
    virtual q_UInt32 driverValue() = 0;
    /// Sets the driver's flag of the line.
    virtual void setDriverFlag(bool flag) = 0;
    /// Whether the line is enabled.
    virtual bool isEnabled() = 0;
    /// The driver's flag of the line.
    virtual bool driverFlag() = 0;
    /// NotEnabled on a disabled line (nothing is sent); else the level is inverted.
    virtual void toggle();
    /// The driver takes the value in an 8-bit place: above 255 raises qcParallelIO::BadParams.
    virtual void driverCommand(bool a, q_UInt64 value, bool c) = 0;
    /// 0 in every line of the library.
    virtual q_Int32 zeroQuery() { return 0; }
    /// Starts signalling in a mode (0 to 2; see qf_ioLineModeCode); answers the driver's flag.
    virtual bool setModeA(q_Int32) { return false; }
    /// Ends signalling in a mode.
    virtual void setModeB(q_Int32) {}
    /// Hands the driver a semaphore to signal on line changes, and takes it back; the driver
    /// stops signalling before setCallbackModeB returns.
    ///@{
    virtual void setCallbackModeA(qc_Resource&, q_Int32) {}
    virtual void setCallbackModeB(qc_Resource&, q_Int32) {}
    ///@}
    virtual ~qc_IOLine() = default;
};

/// The driver's code of a line mode: 0, 1 and 2 are sent as 1, 2 and 3, every other mode as 4.
q_UInt32 qf_ioLineModeCode(q_Int32 mode) noexcept;

/// The digital lines of a board (triggers, strobes, lights, general IO) under its IO configuration.
/// A program gets it by casting a board, dynamic_cast<qcParallelIO*>(board), and asks for lines by
/// the driver's number; its errors are qcParallelIO::Errors.
class qcParallelIO {
  public:
    class Errors;
    class BadParams;
    class CannotEnable;
    class NotEnabled;
    class NotImplemented;
    class Unspecified;

    qcParallelIO();
    qcParallelIO(const qcParallelIO&) = delete;
    qcParallelIO& operator=(const qcParallelIO&) = delete;

    /// A new input line with its callback machinery, over the line of that driver number.
    virtual qcInputLine inputLine(q_UInt32 line) = 0;
    /// The output line of that driver number; it stays the board's until its driver is released.
    virtual qc_IOLine& outputLine(q_UInt32 line) = 0;
    /// The current configuration's counts (not the driver's).
    ///@{
    virtual q_UInt32 inputLineCount() = 0;
    virtual q_UInt32 outputLineCount() = 0;
    ///@}
    /// The current configuration; BadParams while no configuration is set.
    virtual const qcIOConfig& ioConfig() = 0;
    /// Makes a copy of `config` the current configuration.
    virtual void setIOConfig(const qcIOConfig& config) = 0;
    virtual ~qcParallelIO();

  protected:
    /// Replaces the held configuration with a clone of `config`.
    void replaceConfig(const qcIOConfig& config);
    /// The held configuration, or null.
    const qcIOConfig* config() const noexcept { return config_.get(); }
    /// The held configuration; BadParams when there is none.
    const qcIOConfig& requireConfig() const;

  private:
    std::unique_ptr<qcIOConfig> config_;
};

/// No fields; the common text "no further information provided".
class qcParallelIO::Errors : public qcException {
  public:
    int archive(qcArchive& a) override;
};
/// Declares one concrete parallel-IO error.
#define qmParallelIOError(X)                              \
    class qcParallelIO::X : public qcParallelIO::Errors { \
        qmDeclareException(X)                             \
    };
qmParallelIOError(BadParams) qmParallelIOError(CannotEnable) qmParallelIOError(NotEnabled)
    qmParallelIOError(NotImplemented) qmParallelIOError(Unspecified)
#undef qmParallelIOError

/// Every concrete parallel-IO error with its code, in registration order (there is no 0x10003A02).
#define qmParallelIOErrors(X)                                         \
    X(qcParallelIO::BadParams, 0x10003A00, qcParallelIO::Errors)      \
    X(qcParallelIO::CannotEnable, 0x10003A01, qcParallelIO::Errors)   \
    X(qcParallelIO::NotEnabled, 0x10003A03, qcParallelIO::Errors)     \
    X(qcParallelIO::NotImplemented, 0x10003A04, qcParallelIO::Errors) \
    X(qcParallelIO::Unspecified, 0x10003A05, qcParallelIO::Errors)

    /// A line over the driver's line interface (69). Every failed driver call raises the driver's
    /// report of it through the board's frame grabber.
    class qc_UnknownIOLine : public qc_IOLine {
  public:
    /// Takes over one reference of the line interface.
    qc_UnknownIOLine(qcIIOLine* line, qc_UnknownFrameGrabber* frameGrabber) noexcept;
    ~qc_UnknownIOLine() override;

    bool state() override;
    void setState(bool level) override;
    q_UInt32 driverValue() override;
    void setDriverFlag(bool flag) override;
    bool isEnabled() override;
    bool driverFlag() override;
    void driverCommand(bool a, q_UInt64 value, bool c) override;
    bool setModeA(q_Int32 mode) override;
    void setModeB(q_Int32 mode) override;
    void setCallbackModeA(qc_Resource& semaphore, q_Int32 mode) override;
    void setCallbackModeB(qc_Resource& semaphore, q_Int32 mode) override;

  private:
    void check(int32_t result) const;

    qcDriverRef<qcIIOLine> line_;
    qc_UnknownFrameGrabber* frameGrabber_;
};

/// The lines of one board, by driver number: outputs (driver kind 0) and inputs (kind 1).
class qc_UnknownIOLineSet {
  public:
    /// Lines by driver number.
    using Lines = std::map<q_UInt32, std::unique_ptr<qc_IOLine>>;

    /// An empty set of the frame grabber's lines with its base (see base()).
    qc_UnknownIOLineSet(qc_UnknownFrameGrabber* frameGrabber, q_UInt32 base) noexcept
        : frameGrabber_(frameGrabber), base_(base) {}

    /// The line of that driver number; BadParams for a number above 255 (the configurations know
    /// 8-bit numbers only) or one the driver did not give.
    ///@{
    qc_IOLine& outputLine(q_UInt32 number) const;
    qc_IOLine& inputLine(q_UInt32 number) const;
    ///@}
    /// The output lines.
    Lines& outputs() noexcept { return outputs_; }
    /// The input lines.
    Lines& inputs() noexcept { return inputs_; }
    /// 0, or 8 when the frame grabber offers interface 105.
    q_UInt32 base() const noexcept { return base_; }
    /// The frame grabber whose driver the lines belong to.
    qc_UnknownFrameGrabber* frameGrabber() const noexcept { return frameGrabber_; }

  private:
    static qc_IOLine& find(const Lines& lines, q_UInt32 number);

    Lines outputs_, inputs_;
    qc_UnknownFrameGrabber* frameGrabber_;
    q_UInt32 base_;
};

/// The line set of a model interface (asked for 54), or null when it has none. A failed driver
/// call raises through the frame grabber.
std::unique_ptr<qc_UnknownIOLineSet> qf_makeUnknownIOLineSet(qcIUnknown* modelInterface,
                                                             qc_UnknownFrameGrabber* frameGrabber);

/// Sends an IO configuration code through the frame grabber's interface 80, when it has one.
/// A refused code raises the driver's report of it.
void qf_sendIOConfigCode(qc_UnknownFrameGrabber* frameGrabber, q_UInt32 code);

/// qcParallelIO of the driver-backed models. Each operation first makes the board's
/// implementation (and with it the line set) through frameGrabberImplementation.
class qcUnknownPIO : public qcParallelIO {
  public:
    qcUnknownPIO() = default;
    ~qcUnknownPIO() override;

    qcInputLine inputLine(q_UInt32 line) override;
    qc_IOLine& outputLine(q_UInt32 line) override;
    q_UInt32 inputLineCount() override;
    q_UInt32 outputLineCount() override;
    const qcIOConfig& ioConfig() override;
    /// Sends the configuration's code (none for code 0); a refused code keeps the previous
    /// configuration and raises the driver's report.
    void setIOConfig(const qcIOConfig& config) override;

    /// Called once when the model's implementation is made: keeps the line set (null when the
    /// driver has no IO interface) and installs the configuration of `code` with the driver. A
    /// refused code is reported on the debugging channel; the configuration is kept.
    void attachLines(std::unique_ptr<qc_UnknownIOLineSet> lines, q_UInt32 code,
                     qc_UnknownFrameGrabber* frameGrabber);
    /// Deletes the line set and its lines.
    void releaseLines() noexcept;

  protected:
    /// The board's implementation, made on first use.
    virtual void frameGrabberImplementation() = 0;

  private:
    const qc_UnknownIOLineSet& requireLines() const;

    std::unique_ptr<qc_UnknownIOLineSet> lines_;
    /// Where configuration codes go: the line set's frame grabber, or the board's own when the
    /// driver gave no IO interface.
    qc_UnknownFrameGrabber* codeTarget_ = nullptr;
};
