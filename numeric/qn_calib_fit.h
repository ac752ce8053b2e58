/// \file
/// Calibration from point pairs: a plane-homography camera (a homography from the target plane to
/// normalised image coordinates, a distortion model and an upper-triangular intrinsic map) fitted
/// by non-linear least squares, and the scalar solver that inverts distortion model 1.
///
/// A single plane view does not separate the focal length from the homography's scale, nor does
/// it fix the pose: the fit determines the mapping both ways, the distortion centre in pixels and
/// the scale-free distortion strength, not fx, fy or a pose.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tqx/kernel/qk_array.h>
#include <tqx/numeric/qn_calib.h>
#include <tqx/numeric/qn_lm.h>
#include <tqx/numeric/qn_matrix.h>

/// Normalised p' = s p + (ox, oy).
struct qn_PointNormalisation {
    /// Scale s, then the offsets ox and oy, from qn_pointsNormalize.
    double s, ox, oy;
};

/// The fitted model of a plane-homography calibration (see the file's comment): set up with
/// qn_homographyCameraInit, fitted by qn_calibSolveFromPoints (through qn_homographyCameraFit and
/// qn_homographyCameraRefine), owned by the calibration object that maps through it.
struct qn_HomographyCamera {
    qn_Matrix planePoints;        ///< 1 x 2N: x0, y0, x1, y1, ... (normalised during the fit)
    qn_Matrix imagePoints;        ///< 1 x 2N
    double forward[8];            ///< h00, h01, h02, h10, h11, h12, h20, h21 (h22 = 1)
    double inverse[8];            ///< the same layout
    double intrinsics[5];         ///< fx, s, cx, fy, cy: x = fx u + s v + cx, y = fy v + cy
    double inverseIntrinsics[5];  ///< a, b, c, d, e: u = a x + b y + c, v = d y + e
    double* kc;                   ///< owned
    /// Entries of kc.
    std::int32_t kcCount;
    /// The distortion model applied between the homography and the intrinsic map.
    qn_DistortionRecord record;
    /// The plane points' normalisation during the fit.
    qn_PointNormalisation planeNormalisation;
    /// The image points' normalisation during the fit.
    qn_PointNormalisation imageNormalisation;
};

static_assert(offsetof(qn_HomographyCamera, imagePoints) == 16 &&
                  offsetof(qn_HomographyCamera, forward) == 32 &&
                  offsetof(qn_HomographyCamera, inverse) == 96 &&
                  offsetof(qn_HomographyCamera, intrinsics) == 160 &&
                  offsetof(qn_HomographyCamera, inverseIntrinsics) == 200 &&
                  offsetof(qn_HomographyCamera, kc) == 240 &&
                  offsetof(qn_HomographyCamera, kcCount) == 248 &&
                  offsetof(qn_HomographyCamera, record) == 252 &&
                  offsetof(qn_HomographyCamera, planeNormalisation) == 264 &&
                  offsetof(qn_HomographyCamera, imageNormalisation) == 288,
              "the homography camera's fields are moved directly by the layers above");

/// The settings of the solve.
struct qn_CalibSolveSettings {
    /// Not read.
    double unused0;
    /// Not read.
    std::int32_t unused1;
    /// Rounds of initial estimate and refinement.
    std::int32_t maxOuterIterations;
    double tolerance;  ///< the fit's target and change tolerance
    /// Not read.
    double unused4;
    /// Not read.
    std::int32_t unused5;
    double conditionLimit;  ///< of every linear least-squares solve of the initial estimates
};
/// The settings every fit uses.
extern const qn_CalibSolveSettings qn_kCalibSolveSettings;

/// Identity homographies and intrinsic maps, no points, one coefficient 0 with model 3.
qk_Status qn_homographyCameraInit(qn_HomographyCamera* camera);
/// destination (initialised) becomes a copy of source, coefficients and points included.
qk_Status qn_homographyCameraCopy(qn_HomographyCamera* destination,
                                  const qn_HomographyCamera* source);
/// Frees the points and coefficients.
qk_Status qn_homographyCameraRelease(qn_HomographyCamera* camera);

/// Fits the calibration to the pairs (qn_CalibPointPair) with the distortion model. Refusals
/// (fewer than 9 pairs, model 6 or an unknown one) and failures (degenerate points, the solver,
/// the thread's time limit) leave the calibration as it was; on success it holds the solution,
/// maps forward, and keeps a copy of the pairs.
qk_Status qn_calibSolveFromPoints(qn_CalibXform* calibration, const qk_Array* pairs,
                                  std::uint32_t model);

/// The initial solution in camera (initialised): normalised points, the direct linear transform,
/// the initial distortion, then denormalised. The solver is set up for the refinement, with the
/// camera's Jacobian and a damped step that follows the curvature of the residuals (geodesic
/// acceleration).
qk_Status qn_homographyCameraFit(qn_HomographyCamera* camera, qn_LmSolver* solver,
                                 const qk_Array* pairs, const qn_DistortionRecord* record,
                                 double targetTolerance, double changeTolerance,
                                 std::int32_t maxOuterIterations);
/// Runs the solver on the camera's points and stores the result; then the thread's time limits
/// are polled and their failure returned.
qk_Status qn_homographyCameraRefine(qn_HomographyCamera* camera, qn_LmSolver* solver,
                                    double* sumOfSquares);
/// The residual function of the refinement: the mapped plane points less the image points.
qk_Status qn_homographyCameraResiduals(qn_LmSolver* solver, const qn_Matrix* parameters,
                                       qn_Matrix* residuals, void* userData);
/// The Jacobian of those residuals (the solver's Jacobian function): in closed form for distortion
/// models 0, 1, 3, 4 and 7, by forward differences for the others. It keeps the residuals at the
/// parameters in the solver's spare residuals, where the fit's step reads them.
qk_Status qn_homographyCameraJacobian(qn_LmSolver* solver, const qn_Matrix* parameters,
                                      const qn_Matrix* residuals, qn_Matrix* jacobian,
                                      qn_Matrix* gradient, qn_Matrix* normalMatrix, void* userData);
/// (x, y) in pels of a plane point: homography, distortion, then the intrinsic map; a point at
/// infinity fails.
qk_Status qn_homographyCameraMapForward(const qn_HomographyCamera* camera, double* x, double* y,
                                        double planeX, double planeY);
/// (x, y) on the plane of a pel: the inverse intrinsic map, undistortion, then the inverse
/// homography.
qk_Status qn_homographyCameraMapBackward(const qn_HomographyCamera* camera, double* x, double* y,
                                         double pixelX, double pixelY);

/// theta with a tan(theta / b) + c sin(theta / d) = r by damped Newton steps from atan(r).
/// Non-convergence is not reported.
qk_Status qn_solveModel1Angle(double a, double b, double c, double d, double r, double* theta);
/// Moves the points (1 x 2N) to their centroid and scales their mean distance to 1 / sqrt(2).
qk_Status qn_pointsNormalize(qn_Matrix* points, double* s, double* ox, double* oy);
/// The right singular vector (1 x n) of the smallest singular value (the first on ties).
qk_Status qn_matrixNullVector(const qn_Matrix* matrix, qn_Matrix* out);

/// The initial distortion coefficients of views (a list of arrays of qn_CalibPointPair, plane
/// and image in the coordinates of the fit) under their homographies (one qn_Mat3 per view, with
/// m22 = 1), for the record's model; fx, fy and s may be rescaled.
qk_Status qn_initialDistortionEstimate(double* fx, double* fy, double* s, double cx, double cy,
                                       const qk_Array* views, const qn_DistortionRecord* record,
                                       const qn_Mat3* homographies, qk_Array* coefficients,
                                       double conditionLimit);
