/// \file
/// Closed-form least-squares fits of 2D transforms to point pairs: rigid, similarity, affine with
/// orthogonal columns and full affine, each from fifteen moment sums, with the root-mean-square
/// error of the result. Throughout, (x, y) is a target point and (u, v) its source: the fitted
/// transform maps sources onto targets. (qn_affine2FitLeastSquares names them the other way.)
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/numeric/qn_records.h>
#include <tqx/numeric/qn_status.h>

// Failures of facility 89.
inline constexpr qk_Status qn_kFitBadThreshold = 0x80000b21u;  ///< rmsThreshold is negative
inline constexpr qk_Status qn_kFitBadKind = 0x80000b26u;       ///< kind is not 3, 4, 5 or 6
inline constexpr qk_Status qn_kFitDegenerate = 0x80000b28u;    ///< too few, degenerate or NaN data

/// Transform kinds.
inline constexpr std::uint32_t qn_kFitRigid = 3;
/// Rotation, uniform scale and translation.
inline constexpr std::uint32_t qn_kFitSimilarity = 4;
/// Independent scales along two orthogonal axes, rotation and translation.
inline constexpr std::uint32_t qn_kFitOrthogonalAffine = 5;
/// Any affine map.
inline constexpr std::uint32_t qn_kFitAffine = 6;

/// What a fit asks for: the kind of transform and the RMS error it must stay below. Set up with
/// qn_fitParamsInit, then changed.
struct qn_FitParams {
    double rmsThreshold;  ///< a fit is within it when its RMS error is strictly below it
    /// qn_kFitRigid, qn_kFitSimilarity, qn_kFitOrthogonalAffine or qn_kFitAffine.
    std::uint32_t kind;
};

/// What a fit answers: the transform, its RMS error and whether that is below the threshold. Set up
/// with qn_fitResultInit; filled by qn_fitTransform2d.
struct qn_FitResult {
    /// 1 when rms is strictly below the threshold.
    std::uint32_t withinThreshold;
    qn_Affine2 transform;  ///< x = m00 u + m01 v + tx, y = m10 u + m11 v + ty
    /// The root-mean-square distance from the mapped sources to the targets.
    double rms;
};

/// The moment sums a closed-form fit solves from (x, y targets, u, v sources), filled by
/// qn_fitSumsAccumulate or its weighted form.
struct qn_FitSums {
    /// Pairs summed.
    std::int32_t n;
    double W;  ///< the sum of the weights
    /// Sums of the coordinates and their products, each weighted (Sux = sum of w u x).
    double Sx, Sy, Sxx, Syy, Sxy, Su, Sv, Suu, Svv, Suv, Sux, Svx, Suy, Svy;
};

static_assert(offsetof(qn_FitParams, kind) == 8 && offsetof(qn_FitResult, transform) == 8 &&
              offsetof(qn_FitResult, rms) == 56 && offsetof(qn_FitSums, W) == 8 &&
              offsetof(qn_FitSums, Svy) == 120);

/// Threshold +infinity, kind 6.
qk_Status qn_fitParamsInit(qn_FitParams* params);
/// Identity transform, RMS 0, not within the threshold.
qk_Status qn_fitResultInit(qn_FitResult* result);

/// Sets the sums of the n pairs, each of weight 1 (the old sums are not kept).
qk_Status qn_fitSumsAccumulate(const qn_Vec2* targets, const qn_Vec2* sources, std::int32_t n,
                               qn_FitSums* sums);
/// Sets the sums of the n pairs with their weights.
qk_Status qn_fitSumsAccumulateWeighted(const qn_Vec2* targets, const qn_Vec2* sources,
                                       const double* weights, std::int32_t n, qn_FitSums* sums);

/// The solvers write the transform only on success.
qk_Status qn_fitRigidFromSums(const qn_FitSums* sums, qn_Affine2* transform, const qn_Vec2* targets,
                              const qn_Vec2* sources, const double* weights, std::int32_t n);
/// The similarity transform from the sums.
qk_Status qn_fitSimilarityFromSums(const qn_FitSums* sums, qn_Affine2* transform);
/// The orthogonal affine transform from the sums.
qk_Status qn_fitOrthogonalAffineFromSums(const qn_FitSums* sums, qn_Affine2* transform);
/// The affine transform from the sums; fewer than 3 pairs, no weight or collinear sources fail with
/// qn_kFitDegenerate.
qk_Status qn_fitAffineFromSums(const qn_FitSums* sums, qn_Affine2* transform);

/// sqrt(sum of squared distances / n); sqrt(sum of w times squared distance / sum of w).
qk_Status qn_fitRmsError(const qn_Vec2* targets, const qn_Vec2* sources, std::int32_t n,
                         const qn_Affine2* transform, double* rms);
/// The weighted form of qn_fitRmsError.
qk_Status qn_fitRmsErrorWeighted(const qn_Vec2* targets, const qn_Vec2* sources,
                                 const double* weights, std::int32_t n, const qn_Affine2* transform,
                                 double* rms);

/// The whole fit; weights may be null.
qk_Status qn_fitTransform2dWeighted(const qn_FitParams* params, const qn_Vec2* targets,
                                    const qn_Vec2* sources, const double* weights, std::int32_t n,
                                    qn_FitResult* result);
/// qn_fitTransform2dWeighted with every weight 1.
qk_Status qn_fitTransform2d(const qn_FitParams* params, const qn_Vec2* targets,
                            const qn_Vec2* sources, std::int32_t n, qn_FitResult* result);
