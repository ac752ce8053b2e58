/// \file
/// The 2D transform of a calibrated camera. Forward it maps points of the calibration target's
/// plane (z = 0) to image points: rigid motion by the pose, perspective division (none for
/// distortion model 7), lens distortion, then the intrinsic affine map; its inverse maps image
/// points back onto the target plane. The numeric library's calibration object, which this
/// class owns, decides every mapping; the parameter records are copies kept beside it.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <tqx/geometry/calib/calibparams.h>
#include <tqx/geometry/math/xfbase.h>
#include <tqx/geometry/math/xflinear.h>
#include <tqx/numeric/qn_calib.h>

/// The 2D transform of a calibrated camera, target plane to image and back (see the file's
/// comment). A program sets one from parameter records with setParameters(), builds one from a
/// numeric calibration solved from point pairs (the constructor, or qf_xformFromNumeric on its
/// handle), or loads one from an archive.
class qc2XformCalib2 : public qc2XformBase {
  public:
    /// Set from the default parameter records.
    qc2XformCalib2();
    /// A copy of a numeric calibration, with the records taken from it where it has them. One
    /// with intrinsics but no pose (models 0 to 5) raises BadParams "Extrinsic parameters not
    /// computed".
    explicit qc2XformCalib2(const qn_CalibXform& source);
    qc2XformCalib2(const qc2XformCalib2&) = delete;
    qc2XformCalib2& operator=(const qc2XformCalib2&) = delete;
    ~qc2XformCalib2() override;

    /// A single-view forward calibration from the records; on failure the records stay.
    void setParameters(const qcCalibIntrinsicParams& intrinsics,
                       const qcCalibExtrinsicParams& extrinsics);
    /// The records from the core; a status word, the records kept where the core has none.
    q_UInt32 syncParameters();

    /// The intrinsic record last set or taken from the numeric calibration.
    const qcCalibIntrinsicParams& intrinsicParams() const noexcept { return intrinsics_; }
    /// The pose last set or taken from the numeric calibration.
    const qcCalibExtrinsicParams& extrinsicParams() const noexcept { return extrinsics_; }
    /// The numeric calibration, for the procedural layers; the transform keeps it.
    const qn_CalibXform& calibration() const noexcept { return *core_.object; }
    /// A clone of the numeric calibration in `out` (not yet initialised; left empty on failure),
    /// taken as any use of the core is.
    q_UInt32 cloneCalibrationTo(qk_Handle* out) const;

    /// Returns when the count of kc is the model's; model 6 raises NotImplemented, another
    /// count BadParams "The size of kc must be N"; models above 7 pass.
    static void checkDistortionModel(q_UInt32 model, const std::vector<double>& kc);

    qc2Vect mapPoint(const qc2Vect& p) const override;
    /// The whole list through the core's many-points map, its checks once per list.
    void mapPoints(const std::vector<qc2Vect>& in, std::vector<qc2Vect>& out) const override;
    bool isLinear() const override;
    qc2XformLinear linearApprox(const qc2Vect& p) const override;
    /// The generic composition: a composed transform of clones of both, other applied first.
    qc2XformHandle compose(const qc2XformBase& other) const override;
    /// The records of the result are the defaults.
    qc2XformHandle inverse() const override;
    qc2XformHandle clone() const override;
    /// Writes version 2; reads 0 to 2.
    int archive(qcArchive& a) override;
    void archiveBody(qcArchive& a, q_UInt8 version) override;

  private:
    /// The numeric object in a kernel allocation, released and freed with the holder.
    struct Core {
        Core();
        ~Core();
        Core(const Core&) = delete;
        Core& operator=(const Core&) = delete;
        qn_CalibXform* object = nullptr;
    };

    /// Runs a use of the core. A camera-model calibration builds its model on first use, in
    /// place: until then its uses are serialised; a prepared core is read without the lock.
    template <class Use>
    q_UInt32 use(Use u) const;
    /// After every change of the core.
    void coreChanged() noexcept;
    void loadPairsAndSolve(qcArchive& a, q_UInt8 version);
    void storePairs(qcArchive& a);

    qcCalibIntrinsicParams intrinsics_;
    qcCalibExtrinsicParams extrinsics_;
    Core core_;
    mutable std::mutex prepareLock_;
    mutable std::atomic<bool> ready_{false};  ///< no preparation is pending
};
