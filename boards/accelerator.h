/// \file
/// Accelerators: the communicator of an accelerator board and its error family (codes 0x10002C05,
/// 06 and 0A), which accelerator services of driver modules raise through the driver error
/// translation.
///
/// An accelerator owns the board's fast image transfer (its bound object) and, once it has read
/// from the board, the pair of transfer archives of channel 2. The streams themselves are the
/// concrete accelerator's (openStreams).
#pragma once

#include <tqx/boards/board.h>
#include <tqx/std/rpc/remote.h>
#include <tqx/std/rpc/transfer.h>

class qc_FastImageTransfer;

/// An image-processing accelerator that a driver module reports: a communicator to the board's own
/// processor, and the fast image transfer between its memory and this process. Programs meet it
/// only through the boards that use one.
class qcAccelerator : public qcCommunicator {
  public:
    class Errors;
    class BadFile;
    class BootFailure;
    class ConnectionBroken;

    /// Takes over the transfer; both archives stay closed until the first timedChannelRead.
    explicit qcAccelerator(qc_FastImageTransfer* transfer) noexcept : transfer_(transfer) {}
    /// Deletes the transfer, then the output archive, then the input archive.
    ~qcAccelerator() override;
    qcAccelerator(const qcAccelerator&) = delete;
    qcAccelerator& operator=(const qcAccelerator&) = delete;

    bool isLocal() override { return false; }
    bool supportsDepthPair(q_Int32, q_Int32) override { return false; }
    /// The fast image transfer.
    void* boundObject() override;
    bool usesOffsetChannel() override { return true; }

    virtual void hookA() = 0;
    /// Reads one 32-bit integer from the board on channel 2, waiting at most `seconds`, and
    /// answers whether its low byte is non-zero. The channel is opened on the first call and
    /// again whenever one of its streams has closed; `seconds` then bounds the opening and the
    /// board's header together (qf_openTransferArchives). A board that stays silent past the
    /// timeout raises the archive's end-of-data error (qcArchive::Eof): after its header, the
    /// channel stays open; before it, the channel is dropped and the next call opens it again.
    virtual bool timedChannelRead(double seconds);
    virtual void hookB() {}
    virtual void hookC() = 0;
    virtual bool timedWait(q_UInt64 value, double seconds) = 0;

    /// The channel-2 archives (null until opened).
    const qcTransferArchivePair& archives() const noexcept { return archives_; }

  private:
    qcTransferArchivePair archives_;
    qc_FastImageTransfer* transfer_;
};

/// Base of the accelerator errors (codes 0x10002Cxx, shared with the board family): BadFile,
/// BootFailure and ConnectionBroken, raised from driver modules with the driver's detail text and
/// last error code.
class qcAccelerator::Errors : public qcException, public qc_DriverErrorFields {
  public:
    Errors() = default;
    Errors(const wchar_t* detail, q_UInt32 lastError) : qc_DriverErrorFields(detail, lastError) {}
    int archive(qcArchive& a) override;
    void describe(std::wostream& out) const override { describeFields(out); }
};

qmDriverError(qcAccelerator, BadFile);
qmDriverError(qcAccelerator, BootFailure);
qmDriverError(qcAccelerator, ConnectionBroken);

/// Every concrete accelerator error with its code, in registration order.
#define qmAcceleratorErrors(X)                                       \
    X(qcAccelerator::BadFile, 0x10002C05, qcAccelerator::Errors)     \
    X(qcAccelerator::BootFailure, 0x10002C06, qcAccelerator::Errors) \
    X(qcAccelerator::ConnectionBroken, 0x10002C0A, qcAccelerator::Errors)
