// The board list behind qcBoard's static operations. The process has one (qf_boardList); tests
// make their own, so that each starts before its first count.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <tqx/boards/board.h>

class qc_Resource;

class qc_BoardList {
  public:
    // `lock` guards the first enumeration; null: the library mutex.
    explicit qc_BoardList(qc_Resource* lock = nullptr) : lock_(lock) {}
    qc_BoardList(const qc_BoardList&) = delete;
    qc_BoardList& operator=(const qc_BoardList&) = delete;
    ~qc_BoardList();

    q_UInt32 count();
    qcBoard* get(q_Int32 position);
    void registerBoard(qcBoard* board);
    void unregisterBoard(qcBoard* board);
    std::vector<qcBoard*> boardList();
    void setEnumerator(qc_BoardEnumerator* hook) { hook_ = hook; }
    bool enumerated() const noexcept { return enumerated_.load(std::memory_order_acquire); }

  private:
    void enumerateOnce();

    qc_Resource* lock_;
    // Absent until first needed, freed when every slot is empty again.
    std::unique_ptr<std::vector<qcBoard*>> slots_;
    qc_BoardEnumerator* hook_ = nullptr;
    // Tested before and after taking the lock by threads that count at the same time.
    std::atomic<bool> enumerated_{false};
};

// The process-wide list; never destroyed, since boards may leave it from at-exit steps.
qc_BoardList& qf_boardList();
