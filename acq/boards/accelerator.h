// Accelerators: for now their error family (codes 0x10002C05, 06 and 0A), which accelerator
// services of driver modules raise through the driver error translation.
#pragma once

#include "acq/boards/board.h"

class qcAccelerator {
  public:
    class Errors;
    class BadFile;
    class BootFailure;
    class ConnectionBroken;
};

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

// Every concrete accelerator error with its code, in registration order.
#define qmAcceleratorErrors(X)                                       \
    X(qcAccelerator::BadFile, 0x10002C05, qcAccelerator::Errors)     \
    X(qcAccelerator::BootFailure, 0x10002C06, qcAccelerator::Errors) \
    X(qcAccelerator::ConnectionBroken, 0x10002C0A, qcAccelerator::Errors)
