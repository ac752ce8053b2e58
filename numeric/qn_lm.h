/// \file
/// Levenberg-Marquardt solver: minimises the sum of squares of m residuals r(x) over n parameters
/// with a multiplicative damping schedule. The solver is a plain record that the caller embeds;
/// three callbacks supply the residuals, the Jacobian with the normal equations, and the damped
/// step. The defaults are a forward-difference Jacobian (its columns can run as image-processing
/// jobs) and a condition-checked normal-equation step with a pseudo-inverse fallback.
///
///     qn_LmSolver lm;
///     qn_lmInitDefaults(&lm);
///     qn_lmSetup(&lm, residuals, qn_lmForwardDifferenceJacobian, m, n, &start, 1, data);
///     ... adjust tolerances or limits in the record ...
///     double sum;
///     qn_lmRun(&lm, &sum);   // lm.parameters holds the fit
///     qn_lmClear(&lm);
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_object.h>
#include <tqx/numeric/qn_matrix.h>
#include <tqx/numeric/qn_status.h>

struct qn_LmSolver;

/// Residuals at `parameters` (1 x n) into `residuals` (1 x m).
using qn_LmResidualFunction = qk_Status (*)(qn_LmSolver* solver, const qn_Matrix* parameters,
                                            qn_Matrix* residuals, void* userData);
/// The Jacobian J (n x m, J(i, k) = d r_k / d x_i), the gradient r J^T (1 x n) and the normal
/// matrix J J^T (n x n) at `parameters`, whose residuals are given.
using qn_LmJacobianFunction = qk_Status (*)(qn_LmSolver* solver, const qn_Matrix* parameters,
                                            const qn_Matrix* residuals, qn_Matrix* jacobian,
                                            qn_Matrix* gradient, qn_Matrix* normalMatrix,
                                            void* userData);
/// The step (1 x n) that solves the system damped by `damping`.
using qn_LmStepFunction = qk_Status (*)(qn_LmSolver* solver, qn_Matrix* normalMatrix,
                                        const qn_Matrix* gradient, qn_Matrix* step, double damping,
                                        void* userData);

/// A Levenberg-Marquardt solver (see the file's comment): embedded by the caller, set up with
/// qn_lmInitDefaults and qn_lmSetup, run with qn_lmRun, ended with qn_lmClear.
struct qn_LmSolver {
    std::int32_t residualCount;   ///< m
    std::int32_t parameterCount;  ///< n
    double changeTolerance;  ///< stop when an accepted step changes the sum by less than its square
    double targetTolerance;  ///< stop when the sum is at most its square
    double damping;          ///< lambda; every run starts from it and writes it back
    qn_Matrix parameters;    ///< 1 x n, the last accepted parameters
    /// Accepted steps at most per run.
    std::int32_t maxOuterIterations;
    double differenceStep;  ///< h of the forward differences
    double conditionLimit;  ///< of the checked solve and the pseudo-inverse of the default step
    std::int32_t maxInnerIterations;  ///< damped trials per accepted step, at least 1
    /// Non-zero lets the default Jacobian run its columns as jobs.
    std::int32_t parallel;
    /// The residuals r(x), set by qn_lmSetup.
    qn_LmResidualFunction residualFunction;
    /// The Jacobian and normal equations, set by qn_lmSetup.
    qn_LmJacobianFunction jacobianFunction;
    /// The damped step; qn_lmNormalStep unless the caller sets another.
    qn_LmStepFunction stepFunction;
    std::int32_t keepJacobian;  ///< setup sizes the Jacobian only when set
    qn_Matrix jacobian;         ///< n x m
    qn_Matrix residuals;        ///< 1 x m, at the last evaluated parameters
    qn_Matrix normalMatrix;     ///< n x n
    qn_Matrix gradient;         ///< 1 x n
    qn_Matrix step;             ///< 1 x n
    qn_Matrix trialParameters;  ///< 1 x n
    qn_Matrix spareResiduals;   ///< 1 x m, for callers' own use
    void* userData;             ///< passed to every callback
};

/// Defaults of the record.
inline constexpr double qn_kLmChangeTolerance = 1e-15;
/// Default stop on a small sum: 1e-15.
inline constexpr double qn_kLmTargetTolerance = 1e-15;
/// Default starting damping: 0.01.
inline constexpr double qn_kLmDamping = 0.01;
/// Default accepted steps at most: 100.
inline constexpr std::int32_t qn_kLmMaxOuterIterations = 100;
/// Default forward-difference step: 1e-8.
inline constexpr double qn_kLmDifferenceStep = 1e-8;
/// Default condition limit: 1e20.
inline constexpr double qn_kLmConditionLimit = 1e20;
/// Default damped trials per step: 15.
inline constexpr std::int32_t qn_kLmMaxInnerIterations = 15;

/// The default tolerances, damping and limits, the default Jacobian and step, no residual function,
/// empty matrices.
qk_Status qn_lmInitDefaults(qn_LmSolver* solver);
/// Refuses (qn_kShapeMismatch, nothing changed) m < 1, n < 1, initial parameters that are not
/// 1 x n, and the forward-difference Jacobian without keepJacobian (it needs the n x m matrix);
/// null functions or parameters are refused with qk_kBadArgument.
qk_Status qn_lmSetup(qn_LmSolver* solver, qn_LmResidualFunction residualFunction,
                     qn_LmJacobianFunction jacobianFunction, std::int32_t residualCount,
                     std::int32_t parameterCount, const qn_Matrix* initialParameters,
                     std::int32_t keepJacobian, void* userData);
/// Iterates from the current parameters and damping. `sum` receives the final sum of squares.
/// A non-finite sum at the start fails with qn_kSingular; a non-finite trial counts as worse.
qk_Status qn_lmRun(qn_LmSolver* solver, double* sum);
/// Frees the matrices and zeroes the settings; the record can be set up again.
qk_Status qn_lmClear(qn_LmSolver* solver);
/// The same as a clean-up function of the kernel's clean-up stack (its argument is the solver).
qk_Status qn_lmClear(void* solver);

/// The default Jacobian: forward differences, on worker jobs when `parallel` is set and the
/// image-processing library reports two or more workers.
qk_Status qn_lmForwardDifferenceJacobian(qn_LmSolver* solver, const qn_Matrix* parameters,
                                         const qn_Matrix* residuals, qn_Matrix* jacobian,
                                         qn_Matrix* gradient, qn_Matrix* normalMatrix,
                                         void* userData);
/// The body of one parallel Jacobian job: the columns of its range, from the argument record in
/// the holder.
qk_Status qn_lmJacobianColumnsJob(qk_Handle* holder, qk_Handle* result);
/// The default step: (J J^T + lambda I) step = g by the condition-checked solve, else by least
/// squares through the pseudo-inverse.
qk_Status qn_lmNormalStep(qn_LmSolver* solver, qn_Matrix* normalMatrix, const qn_Matrix* gradient,
                          qn_Matrix* step, double damping, void* userData);
