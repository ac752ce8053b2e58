#include <cmath>
#include <initializer_list>

#include <tqx/kernel/qk_array.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/internal/qn_scoped.h>
#include <tqx/numeric/qn_arrays.h>
#include <tqx/numeric/qn_eigen.h>
#include <tqx/numeric/qn_lm.h>
#include <tqx/numeric/qn_lu.h>
#include <tqx/numeric/qn_svd.h>
#include <tqx/qip/qip_job.h>

using namespace qn_internal;

namespace {

bool hasShape(const qn_Matrix* m, std::int32_t rows, std::int32_t cols) {
    return m->rowCount == rows && m->columnCount == cols;
}

// Every matrix the record owns.
template <class F>
void forEachMatrix(qn_LmSolver* s, F f) {
    for (qn_Matrix* m : {&s->parameters, &s->jacobian, &s->residuals, &s->normalMatrix,
                         &s->gradient, &s->step, &s->trialParameters, &s->spareResiduals})
        f(m);
}

// Columns [first, end) of the forward-difference Jacobian: x is a private copy of the parameters
// (restored column by column), r a private 1 x m residual vector, base the residuals at x.
// Column i is computed the same way whichever caller or thread computes it.
qk_Status lmDifferenceColumns(qn_LmSolver* s, qn_Matrix* x, qn_Matrix* r, std::int32_t first,
                              std::int32_t end, double h, double q, const qn_Matrix* base,
                              qn_Matrix* jacobian, void* userData) {
    const std::int32_t m = s->residualCount;
    double* xs = x->rows[0];
    const double* r0 = base->rows[0];
    for (std::int32_t i = first; i < end; ++i) {
        const double keep = xs[i];
        xs[i] = keep + h;
        const qk_Status st = s->residualFunction(s, x, r, userData);
        xs[i] = keep;
        if (qk_failed(st)) return st;
        // A residual function that reshaped its output would leave fewer than m values to read.
        if (!hasShape(r, 1, m)) return qn_kShapeMismatch;
        const double* r1 = r->rows[0];
        double* row = jacobian->rows[i];
        for (std::int32_t k = 0; k < m; ++k) row[k] = (r1[k] - r0[k]) * q;
    }
    return qn_kOk;
}

// The argument record of one column job. Everything but the private copies is shared and only
// read, except the job's own rows of the Jacobian.
struct ColumnJob {
    qn_LmSolver* solver;
    qn_Matrix* parameters;  // private copy
    std::int32_t first;
    std::int32_t end;
    double h;
    qn_Matrix* residuals;  // private 1 x m
    double q;
    qn_Matrix* jacobian;
    const qn_Matrix* base;  // residuals at the parameters
};

class ScopedHandle {
  public:
    ScopedHandle() = default;
    ~ScopedHandle() { qk_handleRelease(&h_); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    qk_Handle* get() { return &h_; }

  private:
    qk_Handle h_ = nullptr;
};

// An array that some init call fills; destroyed when it was made.
class ScopedArray {
  public:
    ScopedArray() = default;
    ~ScopedArray() {
        if (made_) qk_arrayDestroy(&a_);
    }
    ScopedArray(const ScopedArray&) = delete;
    ScopedArray& operator=(const ScopedArray&) = delete;
    qk_Status init(qk_Status (*make)(qk_Array*)) { return made(make(&a_)); }
    qk_Status initMatrices(std::int32_t count) { return made(qn_matrixArrayInit(&a_, count)); }
    qk_Array* get() { return &a_; }
    qn_Matrix* matrix(std::int32_t i) { return static_cast<qn_Matrix*>(a_.data) + i; }

  private:
    qk_Status made(qk_Status s) {
        made_ = qk_succeeded(s);
        return s;
    }
    qk_Array a_{};
    bool made_ = false;
};

// The Jacobian's columns split over k = min(n, workers) jobs when the worker pool offers two or
// more workers; *ran tells whether it did. Job i takes columns [i n / k, (i + 1) n / k).
qk_Status parallelColumns(qn_LmSolver* s, const qn_Matrix* parameters, const qn_Matrix* residuals,
                          qn_Matrix* jacobian, double h, double q, bool* ran) {
    *ran = false;
    const std::int32_t m = s->residualCount, n = s->parameterCount;
    ScopedHandle pool, holder;
    std::int32_t workers = 1;
    qk_Status st = qip_availableWorkers(&workers, pool.get());
    const std::int32_t k = workers < n ? workers : n;
    if (qk_failed(st) || k <= 1) return st;
    *ran = true;
    ScopedArray jobs, results, copies, vectors;
    if (qk_failed(st = jobs.init(qip_jobListInit)) ||
        qk_failed(st = results.init(qip_resultListInit)) ||
        qk_failed(st = qip_argumentHolderCreate(holder.get())) ||
        qk_failed(st = copies.initMatrices(k)) || qk_failed(st = vectors.initMatrices(k)))
        return st;
    for (std::int32_t i = 0; i < k; ++i) {
        if (qk_failed(st = qn_matrixCopy(copies.matrix(i), parameters)) ||
            qk_failed(st = qn_matrixResize(vectors.matrix(i), 1, m)))
            return st;
        void* block = nullptr;
        if (qk_failed(st = qk_alloc(sizeof(ColumnJob), &block))) return st;
        *static_cast<ColumnJob*>(block) =
            ColumnJob{s,
                      copies.matrix(i),
                      static_cast<std::int32_t>(std::int64_t{i} * n / k),
                      static_cast<std::int32_t>(std::int64_t{i + 1} * n / k),
                      h,
                      vectors.matrix(i),
                      q,
                      jacobian,
                      residuals};
        if (qk_failed(st = qip_argumentHolderSet(holder.get(), &block, qk_free))) {
            qk_free(&block);
            return st;
        }
        if (qk_failed(st = qip_submitJob(jobs.get(), qn_lmJacobianColumnsJob, holder.get())))
            return st;
    }
    return qip_runJobsAndWait(pool.get(), jobs.get(), results.get());
}

// Whether the eigenvalue check of qn_matrixSolveChecked is sure to pass a (n x n, symmetric,
// the lower triangle read as that check reads it), by a bound that is never looser than the
// eigenvalues and costs a fraction of them. For a positive definite a with Cholesky factor L
// the smallest eigenvalue is at least 1 / trace(a^-1) = 1 / |L^-1|_F^2 and the largest at most
// the largest row sum |a|_inf. The computed eigenvalues lie within d = 64 n eps |a|_inf of the
// true ones, and the trace is counted twice over for its own rounding: true only when even the
// computed check must pass (largest at least 1e-14, largest / smallest within the limit). False
// says nothing; the caller runs the check itself. work holds n x n doubles.
bool conditionSurelyWithin(const double* const* a, std::int32_t n, double limit, double* work) {
    double norm = 0.0, diagonal = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        double row = 0.0;
        for (std::int32_t j = 0; j <= i; ++j) row += std::fabs(a[i][j]);
        for (std::int32_t j = i + 1; j < n; ++j) row += std::fabs(a[j][i]);
        if (row > norm) norm = row;
        if (a[i][i] > diagonal) diagonal = a[i][i];
    }
    if (!(norm < 1e300)) return false;
    double* L = work;
    for (std::int32_t j = 0; j < n; ++j) {
        double* lj = L + std::size_t(j) * n;
        double s = a[j][j];
        for (std::int32_t k = 0; k < j; ++k) s -= lj[k] * lj[k];
        if (!(s > 0.0)) return false;
        lj[j] = std::sqrt(s);
        const double r = 1.0 / lj[j];
        for (std::int32_t i = j + 1; i < n; ++i) {
            double* li = L + std::size_t(i) * n;
            double t = a[i][j];
            for (std::int32_t k = 0; k < j; ++k) t -= li[k] * lj[k];
            li[j] = t * r;
        }
    }
    // trace(a^-1): the squares of L^-1, a column at a time; the column goes into the upper
    // triangle's row j, which the factor does not use.
    double trace = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
        double* x = L + std::size_t(j) * n;
        x[j] = 1.0 / L[std::size_t(j) * n + j];
        trace += x[j] * x[j];
        for (std::int32_t i = j + 1; i < n; ++i) {
            const double* li = L + std::size_t(i) * n;
            double t = 0.0;
            for (std::int32_t k = j; k < i; ++k) t += li[k] * x[k];
            x[i] = -t / li[i];
            trace += x[i] * x[i];
        }
    }
    if (!(trace < 1e300)) return false;
    const double d = 64.0 * n * 0x1p-52 * norm, smallest = 0.5 / trace - d;
    return diagonal - d >= 2e-14 && smallest > 0.0 && limit >= (norm + d) / smallest;
}

// The checked solve of the damped normal equations where the bound above shows that the check
// passes: the same tolerant LU and substitution as qn_matrixSolveChecked, so the same step.
// False where the bound cannot tell or the factorisation fails; the caller then runs the checked
// solve, which decides as before.
bool solveWithinBound(const qn_Matrix* a, const qn_Matrix* gradient, qn_Matrix* step,
                      double limit) {
    const std::int32_t n = a->rowCount;
    constexpr std::int32_t kSmall = 32;
    double smallWork[kSmall * kSmall], smallScale[kSmall];
    std::int32_t smallPivots[kSmall];
    double* smallRows[kSmall];
    ScopedBlock<double> bigWork, bigScale;
    ScopedBlock<double*> bigRows;
    ScopedBlock<std::int32_t> bigPivots;
    double *work = smallWork, *scale = smallScale;
    double** rows = smallRows;
    std::int32_t* pivots = smallPivots;
    if (n > kSmall) {
        if (qk_failed(bigWork.allocate(std::int64_t{n} * n)) || qk_failed(bigScale.allocate(n)) ||
            qk_failed(bigRows.allocate(n)) || qk_failed(bigPivots.allocate(n)))
            return false;
        work = bigWork.get();
        scale = bigScale.get();
        rows = bigRows.get();
        pivots = bigPivots.get();
    }
    if (!conditionSurelyWithin(a->rows, n, limit, work)) return false;
    for (std::int32_t i = 0; i < n; ++i) {
        rows[i] = work + std::size_t(i) * n;
        for (std::int32_t j = 0; j < n; ++j) rows[i][j] = a->rows[i][j];
    }
    double parity;
    if (!qn_luDecompose(rows, n, pivots, &parity, scale, 0)) return false;
    if (!hasShape(step, gradient->rowCount, gradient->columnCount) &&
        qk_failed(qn_matrixResize(step, gradient->rowCount, gradient->columnCount)))
        return false;
    double* x = step->rows[0];
    for (std::int32_t i = 0; i < n; ++i) x[i] = gradient->rows[0][i];
    qn_luBackSubstitute(rows, n, pivots, x);
    return true;
}

}  // namespace

qk_Status qn_lmJacobianColumnsJob(qk_Handle* holder, qk_Handle*) {
    void* data = nullptr;
    const qk_Status st = qip_argumentHolderGet(holder, &data);
    if (qk_failed(st)) return st;
    if (!data) return qk_kBadArgument;
    const ColumnJob* a = static_cast<const ColumnJob*>(data);
    return lmDifferenceColumns(a->solver, a->parameters, a->residuals, a->first, a->end, a->h, a->q,
                               a->base, a->jacobian, a->solver->userData);
}

qk_Status qn_lmInitDefaults(qn_LmSolver* s) {
    if (s == nullptr) return qk_kBadArgument;
    s->residualCount = 0;
    s->parameterCount = 0;
    s->changeTolerance = qn_kLmChangeTolerance;
    s->targetTolerance = qn_kLmTargetTolerance;
    s->damping = qn_kLmDamping;
    s->maxOuterIterations = qn_kLmMaxOuterIterations;
    s->differenceStep = qn_kLmDifferenceStep;
    s->conditionLimit = qn_kLmConditionLimit;
    s->maxInnerIterations = qn_kLmMaxInnerIterations;
    s->parallel = 0;
    s->residualFunction = nullptr;
    s->jacobianFunction = qn_lmForwardDifferenceJacobian;
    s->stepFunction = qn_lmNormalStep;
    s->keepJacobian = 0;
    s->userData = nullptr;
    forEachMatrix(s, [](qn_Matrix* m) { qn_matrixInit(m); });
    return qn_kOk;
}

qk_Status qn_lmSetup(qn_LmSolver* s, qn_LmResidualFunction residualFunction,
                     qn_LmJacobianFunction jacobianFunction, std::int32_t m, std::int32_t n,
                     const qn_Matrix* initialParameters, std::int32_t keepJacobian,
                     void* userData) {
    if (s == nullptr || residualFunction == nullptr || jacobianFunction == nullptr ||
        initialParameters == nullptr)
        return qk_kBadArgument;
    if (m < 1 || n < 1 || !hasShape(initialParameters, 1, n)) return qn_kShapeMismatch;
    // The forward-difference Jacobian writes into the record's Jacobian, which only the flag sizes.
    if (jacobianFunction == qn_lmForwardDifferenceJacobian && !keepJacobian)
        return qn_kShapeMismatch;
    s->residualCount = m;
    s->parameterCount = n;
    s->residualFunction = residualFunction;
    s->jacobianFunction = jacobianFunction;
    s->keepJacobian = keepJacobian;
    s->userData = userData;
    qk_Status st;
    if (qk_failed(st = qn_matrixCopy(&s->parameters, initialParameters)) ||
        (keepJacobian && qk_failed(st = qn_matrixResize(&s->jacobian, n, m))) ||
        qk_failed(st = qn_matrixResize(&s->residuals, 1, m)) ||
        qk_failed(st = qn_matrixResize(&s->normalMatrix, n, n)) ||
        qk_failed(st = qn_matrixResize(&s->gradient, 1, n)) ||
        qk_failed(st = qn_matrixResize(&s->step, 1, n)) ||
        qk_failed(st = qn_matrixResize(&s->trialParameters, 1, n)) ||
        qk_failed(st = qn_matrixResize(&s->spareResiduals, 1, m)))
        return st;
    return qn_kOk;
}

qk_Status qn_lmRun(qn_LmSolver* s, double* sum) {
    if (s == nullptr || sum == nullptr) return qk_kBadArgument;
    const std::int32_t m = s->residualCount, n = s->parameterCount;
    if (m < 1 || n < 1 || s->maxInnerIterations < 1) return qn_kShapeMismatch;
    // The residual function writes m values for n parameters: the record must be set up for them.
    if (!hasShape(&s->parameters, 1, n) || !hasShape(&s->residuals, 1, m)) return qn_kShapeMismatch;
    if (s->residualFunction == nullptr || s->jacobianFunction == nullptr ||
        s->stepFunction == nullptr)
        return qk_kBadArgument;
    const double target = s->targetTolerance * s->targetTolerance;
    const double minChange = s->changeTolerance * s->changeTolerance;
    double lambda = s->damping;
    void* const data = s->userData;

    qk_Status st = s->residualFunction(s, &s->parameters, &s->residuals, data);
    double err;
    if (qk_failed(st) || qk_failed(st = qn_matrixSumOfSquares(&s->residuals, &err))) return st;
    // Nothing can be compared with a non-finite start.
    if (!std::isfinite(err)) return qn_kSingular;

    for (std::int32_t outer = 0; outer < s->maxOuterIterations && err > target;) {
        if (qk_failed(st = s->jacobianFunction(s, &s->parameters, &s->residuals, &s->jacobian,
                                               &s->gradient, &s->normalMatrix, data)) ||
            qk_failed(st = qn_matrixCopy(&s->trialParameters, &s->parameters)))
            return st;
        double trial;
        for (std::int32_t inner = 0;;) {
            if (qk_failed(st = s->stepFunction(s, &s->normalMatrix, &s->gradient, &s->step, lambda,
                                               data)) ||
                qk_failed(st = qn_matrixSubtract(&s->trialParameters, &s->step)) ||
                qk_failed(st = s->residualFunction(s, &s->trialParameters, &s->residuals, data)) ||
                qk_failed(st = qn_matrixSumOfSquares(&s->residuals, &trial)))
                return st;
            // A NaN or infinite trial is never an improvement.
            const bool worse = !std::isfinite(trial) || trial > err;
            if (worse) {
                lambda *= 10.0;
                if (qk_failed(st = qn_matrixCopy(&s->trialParameters, &s->parameters))) return st;
            } else {
                lambda *= 0.1;
            }
            if (++inner == s->maxInnerIterations) {
                // The last trial's sum, even an improvement that is not taken over; a non-finite
                // one would hide the accepted point's sum.
                s->damping = lambda;
                *sum = std::isfinite(trial) ? trial : err;
                return qn_kOk;
            }
            if (!worse) break;
        }
        if (qk_failed(st = qn_matrixCopy(&s->parameters, &s->trialParameters))) return st;
        const double change = std::fabs(err - trial);
        err = trial;
        if (change < minChange) break;
        ++outer;
    }
    s->damping = lambda;
    *sum = err;
    return qn_kOk;
}

qk_Status qn_lmClear(qn_LmSolver* s) {
    if (s == nullptr) return qk_kBadArgument;
    s->residualCount = 0;
    s->parameterCount = 0;
    s->changeTolerance = 0.0;
    s->targetTolerance = 0.0;
    s->damping = 0.0;
    s->maxOuterIterations = 0;
    s->maxInnerIterations = 0;
    s->differenceStep = 0.0;
    s->conditionLimit = 0.0;
    s->parallel = 0;
    s->residualFunction = nullptr;
    s->jacobianFunction = nullptr;
    s->userData = nullptr;
    forEachMatrix(s, [](qn_Matrix* m) { qn_matrixFree(m); });
    return qn_kOk;
}

qk_Status qn_lmClear(void* solver) {
    return qn_lmClear(static_cast<qn_LmSolver*>(solver));
}

qk_Status qn_lmForwardDifferenceJacobian(qn_LmSolver* s, const qn_Matrix* parameters,
                                         const qn_Matrix* residuals, qn_Matrix* jacobian,
                                         qn_Matrix* gradient, qn_Matrix* normalMatrix,
                                         void* userData) {
    if (s == nullptr || parameters == nullptr || residuals == nullptr || jacobian == nullptr ||
        gradient == nullptr || normalMatrix == nullptr)
        return qk_kBadArgument;
    const std::int32_t m = s->residualCount, n = s->parameterCount;
    if (m < 1 || n < 1) return qn_kShapeMismatch;
    if (!hasShape(parameters, 1, n) || !hasShape(residuals, 1, m) || !hasShape(jacobian, n, m))
        return qn_kShapeMismatch;
    if (s->residualFunction == nullptr) return qk_kBadArgument;
    const double h = s->differenceStep, q = 1.0 / h;
    bool ran = false;
    qk_Status st =
        s->parallel ? parallelColumns(s, parameters, residuals, jacobian, h, q, &ran) : qn_kOk;
    if (qk_failed(st)) return st;
    if (!ran) {
        ScopedMatrix x, r;
        if (qk_failed(st = qn_matrixCopy(x.get(), parameters)) ||
            qk_failed(st = qn_matrixResize(r.get(), 1, m)) ||
            qk_failed(st = lmDifferenceColumns(s, x.get(), r.get(), 0, n, h, q, residuals, jacobian,
                                               userData)))
            return st;
    }
    if (qk_failed(st = qn_matrixMulTransposed(residuals, jacobian, gradient))) return st;
    return qn_matrixGramRows(jacobian, normalMatrix);
}

qk_Status qn_lmNormalStep(qn_LmSolver* s, qn_Matrix* normalMatrix, const qn_Matrix* gradient,
                          qn_Matrix* step, double damping, void*) {
    if (s == nullptr || normalMatrix == nullptr || gradient == nullptr || step == nullptr)
        return qk_kBadArgument;
    const std::int32_t n = s->parameterCount;
    if (n < 1 || !hasShape(normalMatrix, n, n) || !hasShape(gradient, 1, n))
        return qn_kShapeMismatch;
    // The diagonal is put back from a copy: subtracting a large lambda again would wipe out the
    // small diagonal values it absorbed, and the inner loop reuses the matrix for every trial.
    ScopedBlock<double> diagonal;
    qk_Status st = diagonal.allocate(n);
    if (qk_failed(st)) return st;
    double* d = diagonal.get();
    double* const* a = normalMatrix->rows;
    for (std::int32_t i = 0; i < n; ++i) {
        d[i] = a[i][i];
        a[i][i] += damping;
    }
    // The condition check's eigenvalues cost most of a step: a bound that is never looser
    // decides first, and only where it cannot does the check itself run.
    double condition;
    if (!solveWithinBound(normalMatrix, gradient, step, s->conditionLimit) &&
        qk_failed(qn_matrixSolveChecked(normalMatrix, gradient, step, 1, &condition,
                                        s->conditionLimit))) {
        // Ill-conditioned or singular: least squares through the pseudo-inverse, on the gradient
        // as a column.
        ScopedMatrix column, solution;
        if (qk_failed(st = qn_matrixTranspose(gradient, column.get())) ||
            qk_failed(st = qn_matrixSolveLeastSquares(normalMatrix, column.get(), solution.get(),
                                                      s->conditionLimit)) ||
            qk_failed(st = qn_matrixTranspose(solution.get(), step)))
            return st;
    }
    for (std::int32_t i = 0; i < n; ++i) a[i][i] = d[i];
    return qn_kOk;
}
