/// \file
/// One completion as the driver sees it: the completion-arguments object that driver FIFO
/// operation 4 is handed, living on the completing thread's stack for that one call.
#pragma once

#include <atomic>

#include <tqx/boards/driverref.h>
#include <tqx/fifo/acqfifo_impl.h>
#include <tqx/fifo/acqinfo.h>

/// The completion arguments as the driver sees them: the object a completion hands to the driver,
/// and from which it reads back the status and the acquisition report.
class qcCompleteArgs_obj : public qc_DriverObject {
  public:
    /// The caller's flags as 0 or 1, its timeout, status 0 and no acquire information.
    explicit qcCompleteArgs_obj(const qcCompleteArgs& args) noexcept;

    /// Not counted: the object lives for the driver call.
    q_Int32 addRef() noexcept override { return 1; }
    q_Int32 release() noexcept override { return 1; }

    qcITemp_CompleteArgs_v0* driverFace() noexcept {
        return reinterpret_cast<qcITemp_CompleteArgs_v0*>(face(qeIIdCompleteArgs));
    }
    q_UInt32 status() const noexcept { return status_.load(std::memory_order_acquire); }
    const qcAcquireInfo& info() const noexcept { return info_; }

    /// The closing step: the caller's record receives the acquire information and whether the
    /// driver reported status 0.
    void close(const qcCompleteArgs& args);

  private:
    friend struct qcCompleteArgsTable;
    const q_UInt32 makeLocal_;
    const double timeout_;
    const q_UInt32 driverFlag_;
    std::atomic<q_UInt32> status_{0};
    qcAcquireInfo info_;
};
