// Driver FIFOs over copies of the simulated driver: one module copy per fixture whose first board
// is a driver-backed board with the given interfaces, the FIFO settings, and the log through
// which tests see every driver call.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <tqx/boards/internal/seams.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/fifo/unknown_fifo.h>
#include <tqx/formats/vidfmt_descriptor.h>

#include "tests/boards/sim_support.h"

namespace tqx::test {

inline const qc_VidFormatRecord kSimFormat = {L"TQX Sim 640x480", 640, 480, 8, 0, 0, 0, 0};

// The arguments of a completion, with the count it fills in.
struct Completion {
    qcCompleteArgs args;
    q_UInt32 completed = 7;
    explicit Completion(double timeout = 1, bool makeLocal = false) {
        args.timeout = timeout;
        args.completed = &completed;
        args.makeLocal = makeLocal ? 1 : 0;
    }
};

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
        board_.reset(qf_newDriverBoard(module_, 0));
    }
    ~SimFifo() {
        fifo_.reset();
        board_.reset();
        module_ = qcPtrHandle<qc_AcqModule>();
        sims_.expectUnloadedClean(name_);
    }
    SimFifo(const SimFifo&) = delete;
    SimFifo& operator=(const SimFifo&) = delete;

    qcUnknownFG& board() const { return *board_; }
    qc_UnknownFrameGrabber* frameGrabber() const { return board_->frameGrabber(); }
    // A new FIFO of `kind`, which the fixture deletes.
    qc_UnknownAcqFifo& make(q_UInt32 kind = 0) {
        fifo_.reset(qc_UnknownAcqFifo::create(frameGrabber(), &descriptor_, kind));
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
    std::unique_ptr<qcUnknownFG> board_;
    std::unique_ptr<qc_UnknownAcqFifo> fifo_;
};

}  // namespace tqx::test
