// Driver FIFOs over copies of the simulated driver: one module copy per fixture, with its board's
// interfaces and its FIFO settings, and the log through which tests see every driver call.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acq/fifo/unknown_fifo.h"
#include "acq/formats/vidfmt_descriptor.h"
#include "tests/boards/sim_support.h"

namespace tqx::test {

inline const qc_VidFormatRecord kSimFormat = {L"TQX Sim 640x480", 640, 480, 8, 0, 0, 0, 0};

class SimFifo {
  public:
    // A copy `name` (a driver-module file name) whose FIFOs follow the lines of `fifo`, whose
    // first board offers `board`, and whose module section has the lines of `module`.
    SimFifo(SimFolder& sims, std::string name, const std::string& fifo,
            const std::string& board = "23 49", const std::string& module = "")
        : sims_(sims), name_(std::move(name)), descriptor_(&kSimFormat, -1) {
        const std::wstring path =
            sims.copy(name_, module + "\n[" + name_ + " board 0]\ninterfaces = " + board + "\n[" +
                                 name_ + " fifo]\n" + fifo + "\n");
        module_ = qcPtrHandle<qc_AcqModule>(new qc_AcqModule(path, nullptr));
        frameGrabber_ = firstFrameGrabber(*module_);
    }
    ~SimFifo() {
        fifo_.reset();
        frameGrabber_.reset();
        module_ = qcPtrHandle<qc_AcqModule>();
        sims_.expectUnloadedClean(name_);
    }
    SimFifo(const SimFifo&) = delete;
    SimFifo& operator=(const SimFifo&) = delete;

    qs_FifoDriver driver() const { return {frameGrabber_.get(), module_}; }
    // A new FIFO of `kind`, which the fixture deletes.
    qc_UnknownAcqFifo& make(q_UInt32 kind = 0) {
        fifo_.reset(qc_UnknownAcqFifo::create(driver(), descriptor_, kind));
        return *fifo_;
    }
    void destroy() { fifo_.reset(); }
    qc_UnknownAcqFifo* fifo() const { return fifo_.get(); }
    const qc_VidFormatDescriptor& descriptor() const { return descriptor_; }
    std::string log() const { return sims_.log(name_); }
    // How often the log holds `text`.
    std::size_t count(const std::string& text) const {
        const std::string l = log();
        std::size_t n = 0;
        for (auto at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    }

  private:
    SimFolder& sims_;
    std::string name_;
    qc_VidFormatDescriptor descriptor_;
    qcPtrHandle<qc_AcqModule> module_;
    qcDriverRef<qcIFrameGrabber> frameGrabber_;
    std::unique_ptr<qc_UnknownAcqFifo> fifo_;
};

}  // namespace tqx::test
