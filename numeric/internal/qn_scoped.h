// Per-call release of a routine's work storage: each work matrix or block is owned by a
// scope object, so every return path, early or late, frees it.
#pragma once

#include <cstdint>

#include <tqx/numeric/internal/qn_memory.h>
#include <tqx/numeric/qn_matrix.h>

namespace qn_internal {

class ScopedMatrix {
  public:
    ScopedMatrix() { qn_matrixInit(&m_); }
    ~ScopedMatrix() { qn_matrixFree(&m_); }
    ScopedMatrix(const ScopedMatrix&) = delete;
    ScopedMatrix& operator=(const ScopedMatrix&) = delete;
    qn_Matrix* get() { return &m_; }
    const qn_Matrix* get() const { return &m_; }
    qn_Matrix* operator->() { return &m_; }
    double* operator[](std::int32_t i) { return m_.rows[i]; }

  private:
    qn_Matrix m_;
};

// A work matrix whose storage lives inside the object when it is small (at most kRows rows and
// kValues values), so that small decompositions do not pay for allocations; larger shapes take
// kernel memory like ScopedMatrix. Only for matrices that stay inside the routine.
template <int kValues, int kRows>
class SmallMatrix {
  public:
    SmallMatrix() { qn_matrixInit(&m_); }
    ~SmallMatrix() {
        if (!inline_) qn_matrixFree(&m_);
    }
    SmallMatrix(const SmallMatrix&) = delete;
    SmallMatrix& operator=(const SmallMatrix&) = delete;
    // Zero-filled rows x cols.
    qk_Status resize(std::int32_t rows, std::int32_t cols) {
        if (rows >= 0 && cols >= 0 && rows <= kRows && std::int64_t{rows} * cols <= kValues) {
            if (!inline_) qn_matrixFree(&m_);
            inline_ = true;
            for (std::int32_t i = 0; i < rows * cols; ++i) values_[i] = 0.0;
            for (std::int32_t i = 0; i < rows; ++i) rows_[i] = values_ + i * cols;
            m_.rows = rows > 0 && cols > 0 ? rows_ : nullptr;
            m_.rowCount = rows;
            m_.columnCount = cols;
            return qn_kOk;
        }
        if (inline_) {
            qn_matrixInit(&m_);
            inline_ = false;
        }
        const qk_Status st = qn_matrixResize(&m_, rows, cols);
        return qk_failed(st) ? st : qn_matrixFill(&m_, 0.0);
    }
    qn_Matrix* get() { return &m_; }
    qn_Matrix* operator->() { return &m_; }
    double* operator[](std::int32_t i) { return m_.rows[i]; }

  private:
    qn_Matrix m_;
    bool inline_ = false;
    double values_[kValues];
    double* rows_[kRows];
};

template <typename T>
class ScopedBlock {
  public:
    ScopedBlock() = default;
    ~ScopedBlock() { releaseArray(&p_); }
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;
    qk_Status allocate(std::int64_t count) { return allocZeroedArray(count, &p_); }
    T* get() const { return p_; }
    T** address() { return &p_; }
    // Hands the block to the caller; the scope no longer frees it.
    T* release() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

  private:
    T* p_ = nullptr;
};

// The rows of a work system, each starting on a cache line and padded to whole lines, for
// routines that walk rows with vector loads (the elimination, the substitutions): rows at any
// other offset split every other load across two lines. Rows of a line count not a power of
// two land in every cache set. Zero-filled; only for work that stays inside a routine, since
// the matrix routines take rows that follow each other without gaps.
class LinedRows {
  public:
    qk_Status allocate(std::int32_t rows, std::int32_t cols) {
        const std::int64_t stride = (std::int64_t{cols} + 7) & ~std::int64_t{7};
        qk_Status st;
        if (qk_failed(st = block_.allocate(rows * stride + 8)) ||
            qk_failed(st = rows_.allocate(rows)))
            return st;
        const auto line =
            (reinterpret_cast<std::uintptr_t>(block_.get()) + 63) & ~std::uintptr_t{63};
        double* base = reinterpret_cast<double*>(line);
        for (std::int32_t i = 0; i < rows; ++i) rows_.get()[i] = base + i * stride;
        return qn_kOk;
    }
    double** rows() const { return rows_.get(); }
    double* operator[](std::int32_t i) const { return rows_.get()[i]; }

  private:
    ScopedBlock<double> block_;
    ScopedBlock<double*> rows_;
};

// Hands the storage of a finished work matrix to an output: the output's old storage is
// freed and the work matrix is left empty.
inline void moveMatrix(qn_Matrix* destination, qn_Matrix* source) {
    if (destination == source) return;
    qn_matrixFree(destination);
    *destination = *source;
    qn_matrixInit(source);
}

}  // namespace qn_internal
