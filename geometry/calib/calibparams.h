/// \file
/// The parameter records of a calibrated camera. qcCalibIntrinsicParams holds the intrinsic
/// parameters (scale, principal point, skew, lens distortion) and qcCalibExtrinsicParams the pose
/// (three rotation angles and a translation); each owns the numeric library's record of the same
/// content, so that it goes to the numeric calibration routines as it is.
#pragma once

#include <vector>

#include <tqx/geometry/math/vector.h>
#include <tqx/numeric/qn_calib.h>
#include <tqx/std/types.h>

class qcArchive;

/// The intrinsic parameters of a calibrated camera: scale, principal point, skew and the lens
/// distortion model with its coefficients. Made with the defaults and set member by member, or
/// copied from a numeric record; given to qc2XformCalib2::setParameters and read back from it.
class qcCalibIntrinsicParams {
  public:
    /// Scale (1, 1), skew 0, principal point (0, 0), distortion model 3 with the coefficient 0.
    qcCalibIntrinsicParams();
    /// A copy of a numeric record.
    explicit qcCalibIntrinsicParams(const qn_CalibIntrinsics& record);
    /// A deep copy: the numeric record and its coefficients are duplicated.
    qcCalibIntrinsicParams(const qcCalibIntrinsicParams& other);
    /// A deep copy of the other's record.
    qcCalibIntrinsicParams& operator=(const qcCalibIntrinsicParams& other);
    ~qcCalibIntrinsicParams();

    /// The focal scale in image pels per unit of the normalised plane (x/z, y/z), in x and in y.
    qc2Vect scale() const noexcept { return {record_->scaleX, record_->scaleY}; }
    /// Both must be > 0 (x is checked first): qc2XformCalib2Defs::BadParams "x scale must be > 0"
    /// or "y scale must be > 0", and nothing is stored.
    void setScale(const qc2Vect& scale);
    /// The principal point in image pels.
    qc2Vect center() const noexcept { return {record_->centerX, record_->centerY}; }
    /// Any value is taken.
    void setCenter(const qc2Vect& center) noexcept;
    /// Image x pels per unit of y: 0 for square axes.
    double skew() const noexcept { return record_->skew; }
    /// Any value is taken.
    void setSkew(double skew) noexcept;

    /// The distortion model id, 0 to 7 (3 by default). Each moves a point p of the normalised
    /// plane (x/z, y/z), most by its distance r from a centre c = (cx, cy) among the coefficients:
    /// - 0, fisheye (k, cx, cy): r becomes sin(atan(r) / k);
    /// - 1, wide-angle (a, b, c, d, cx, cy): r becomes a tan(atan(r) / b) + c sin(atan(r) / d);
    /// - 2, radial and tangential (p1, p2, k1, k2, k3, cy, cx): the offset from c scaled by
    ///   1 + k1 r^2 + k2 r^4 + k3 r^6, plus the decentring terms of p1 and p2;
    /// - 3, one radial term (k): p (1 + k |p|^2), about the principal point;
    /// - 4, none: the pinhole camera;
    /// - 5, the inverse of model 3 about c (k, cx, cy): undistorting is c + d (1 + k |d|^2) with
    ///   d = p - c;
    /// - 6, the camera/plane scan model (8 values): a line-scan camera moving along a motion
    ///   vector (a calibration of the numeric library; refused here);
    /// - 7, none and no perspective division: the telecentric camera, which images the target's
    ///   camera-frame x and y as they are.
    q_UInt32 distortionModel() const noexcept;
    /// The model's coefficients, as many as the model needs.
    std::vector<double> distortionCoefficients() const;
    /// The model with its coefficients, checked by qc2XformCalib2::checkDistortionModel (so model
    /// 6 raises NotImplemented); a model above 7 fails in the numeric library (BadParams).
    void setDistortion(q_UInt32 model, const std::vector<double>& kc);

    /// The numeric record, for the numeric routines.
    const qn_CalibIntrinsics& record() const noexcept { return *record_; }

  private:
    friend qcArchive& qf_archiveCalibIntrinsicParams(qcArchive& a, qcCalibIntrinsicParams& p);
    /// The numeric library takes as many coefficients as the model needs: fewer raise BadParams
    /// "The size of kc must be N" before it reads any.
    void applyDistortion(q_UInt32 model, const std::vector<double>& kc);

    qn_CalibIntrinsics* record_ = nullptr;  ///< kernel allocation, owned
};

/// The pose of a calibrated camera: the calibration target in the camera frame, R = Rx(a) Ry(b)
/// Rz(c) then a translation. Made with the defaults and set member by member, or copied from a
/// numeric pose; given to qc2XformCalib2::setParameters and read back from it.
class qcCalibExtrinsicParams {
  public:
    /// Angles (0, 0, 0), translation (0, 0, 1).
    qcCalibExtrinsicParams();
    /// A copy of the numeric pose's angles and translation.
    explicit qcCalibExtrinsicParams(const qn_CalibPose& pose);
    /// A deep copy.
    qcCalibExtrinsicParams(const qcCalibExtrinsicParams& other);
    /// A deep copy of the other's pose.
    qcCalibExtrinsicParams& operator=(const qcCalibExtrinsicParams& other);
    ~qcCalibExtrinsicParams();

    /// The three rotation angles in the numeric library's convention.
    const double* angles() const noexcept { return angles_; }
    /// The angles a, b, c in radians, in the order Rx, Ry, Rz.
    void setRotationAngles(const double angles[3]);
    /// The translation, applied after the rotation, in the target's units.
    const qc3Vect& translation() const noexcept { return translation_; }
    /// Any value is taken.
    void setTranslation(const qc3Vect& t);

    /// The numeric record, for the numeric routines.
    const qn_CalibPose& pose() const noexcept { return *pose_; }

  private:
    /// Every change of the pose refreshes the copies.
    void refresh() noexcept;

    qn_CalibPose* pose_ = nullptr;  ///< kernel allocation, owned
    double* angles_ = nullptr;      ///< kernel allocation, owned: a copy of the pose's angles
    qc3Vect translation_;           ///< a copy of the pose's translation
};

/// Version byte 1 (0 and 1 are read; another raises qcArchive::UnknownVersion), then scale,
/// skew, centre, the coefficients (qf_archiveDoubleVector) and the model id (one outside 0..7 is
/// written and read as 4). Both directions apply the values through the record's checks.
qcArchive& qf_archiveCalibIntrinsicParams(qcArchive& a, qcCalibIntrinsicParams& p);
/// Version byte 0, the angles (their own version byte 0 and three doubles), then the
/// translation (qf_archive3Vect).
qcArchive& qf_archiveCalibExtrinsicParams(qcArchive& a, qcCalibExtrinsicParams& p);
