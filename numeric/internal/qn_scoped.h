// Per-call release of a routine's work storage: each work matrix or block is owned by a
// scope object, so every return path, early or late, frees it.
#pragma once

#include "numeric/internal/qn_memory.h"
#include "numeric/qn_matrix.h"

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

template <typename T>
class ScopedBlock {
public:
    ScopedBlock() = default;
    ~ScopedBlock() { releaseArray(&p_); }
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;
    qn_Status allocate(std::int64_t count) { return allocZeroedArray(count, &p_); }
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

// Hands the storage of a finished work matrix to an output: the output's old storage is
// freed and the work matrix is left empty.
inline void moveMatrix(qn_Matrix* destination, qn_Matrix* source) {
    if (destination == source) return;
    qn_matrixFree(destination);
    *destination = *source;
    qn_matrixInit(source);
}

}  // namespace qn_internal
