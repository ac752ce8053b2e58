// The acquiring side of a driver FIFO: the library's pel pool it holds (61), the frames it fills
// into pool images, the completion results it hands out (25, 26, 51), and the free-running thread.
//
// Manual mode, the state after creation with the trigger on: each completion acquires one frame
// on the completing thread. FreeRun: the sim's own thread fills frames into a short queue,
// blocking in the pool's allocate with its semaphore and abort byte, and detaches from the library
// before it ends. Trigger-off sets the abort byte, wakes the waits and ends the thread at once; a
// completion that gets no frame reports status 5 and a result without interfaces. A frame the
// pool refuses (no image, before the timeout and without the abort byte: a pool that cannot
// hold it) fails the completion, reported as qcBoard::NotSupported with the frame's sizes; the
// free-running thread then stops asking until another pool comes or it is started again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/sim/sim.h"

namespace tqxsim {

class Acquisition {
  public:
    Acquisition(const FormatConfig& format, uint32_t board);
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    // 61: the pool status (a, then b and c) and the pool (null: none).
    int32_t poolStatus(uint32_t* a);
    int32_t poolStatusDetail(uint32_t* b, uint32_t* c);
    int32_t setPool(qcIPelPool_Core_v0* pool);
    bool hasPool();

    // 24: trigger enable (op 5), free-running model or not (op 8 and 7), one completion (op 4).
    void setTriggerEnable(bool on);
    bool triggerEnable();
    void setFreeRun(bool on);
    int32_t complete(qcIUnknown* args, qcIUnknown** result);

    // Called on the free-running thread after each queued frame (the FIFO fires its callbacks).
    std::function<void()> onFrame;

  private:
    // A filled result (its first reference), or null when no pool root came before the
    // deadline or the abort byte was set; `*refusal` then says why when the pool refused the
    // frame at once.
    Object* acquireFrame(double timeout, std::string* refusal);
    // The failed completion of a refused frame: its report, no result.
    int32_t refuse(const std::string& refusal, qcIUnknown** result);
    void startThreadLocked();
    void stopThread();
    void run();
    qcIPelPool_Core_v0* poolReference();
    void fill(uint8_t* dst, uint32_t rowBytes, uint32_t rows, uint32_t pitchBytes, uint32_t frame,
              uint32_t plane);

    const FormatConfig format_;
    const uint32_t board_;
    std::mutex lock_;
    std::condition_variable changed_;
    qcIPelPool_Core_v0* pool_ = nullptr;
    q_DriverHandle semaphore_ = nullptr;
    uint8_t abort_ = 0;  // the driver's byte, set and read atomically
    bool enabled_ = true;
    bool freeRun_ = false;
    bool stopping_ = false;
    std::deque<Object*> queue_;
    std::string refusal_;  // the free-running thread's refused frame, until a pool or a restart
    std::thread thread_;
    std::atomic<uint32_t> frame_{0};
    std::vector<uint8_t> ramp_;  // bytes i mod 256, twice the longest row
};

}  // namespace tqxsim
