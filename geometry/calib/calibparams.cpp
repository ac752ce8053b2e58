/*
 * Holds a camera's intrinsic and extrinsic parameters in kernel-allocated records that each object
 * owns, and archives them. Scale and distortion are checked before the record changes; distortion
 * has a strict way in, setDistortion(), and a looser one, applyDistortion(), which loading the
 * current format uses. On the extrinsic side the pose record is the source, and refresh() copies
 * it into the separate angles and translation after each change.
 */
#include <cstring>

#include <tqx/geometry/calib/calib2.h>
#include <tqx/geometry/calib/calibparams.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/std/archive/archive.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/status.h>
#include <tqx/std/xform_errors.h>

namespace {

// A kernel block of `size` bytes set up by `init`; a failing `init` leaves nothing behind.
template <class T, class Init, class Release>
T* newBlock(std::int64_t size, Init init, Release release) {
    T* r = nullptr;
    qf_throwIfError(qk_allocT(size, &r));
    const qk_Status st = init(r);
    if (qk_failed(st)) {
        // release runs after a failed init as well, so it has to accept whatever that init left in
        // the block.
        release(r);
        qk_freeT(&r);
        qf_throwIfError(st);
    }
    return r;
}

qn_CalibIntrinsics* newIntrinsics(const qn_CalibIntrinsics* source) {
    return newBlock<qn_CalibIntrinsics>(
        sizeof(qn_CalibIntrinsics),
        [&](qn_CalibIntrinsics* r) {
            // No source means the default record: 1, 1, three zeros, and model 3 with a single
            // zero coefficient.
            if (source == nullptr) {
                const double zero = 0.0;
                return qn_calibIntrinsicsSet(r, 1, 1, 0, 0, 0, 3, &zero);
            }
            // The new block is initialised first, since the copy writes into an existing record.
            const qk_Status st = qn_calibIntrinsicsInit(r);
            return qk_failed(st) ? st : qn_calibIntrinsicsCopy(r, source);
        },
        [](qn_CalibIntrinsics* r) { qn_calibIntrinsicsRelease(r); });
}

void freeIntrinsics(qn_CalibIntrinsics*& r) noexcept {
    if (r == nullptr) return;
    qn_calibIntrinsicsRelease(r);
    qk_freeT(&r);
}

qn_CalibPose* newPose(const qn_CalibPose* source) {
    return newBlock<qn_CalibPose>(
        sizeof(qn_CalibPose),
        [&](qn_CalibPose* p) {
            if (source == nullptr) return qn_calibPoseInit(p);
            *p = *source;
            return qn_kOk;
        },
        [](qn_CalibPose*) {});
}

double* newAngles() {
    return newBlock<double>(
        3 * sizeof(double),
        [](double* a) {
            a[0] = a[1] = a[2] = 0.0;
            return qk_kOk;
        },
        [](double*) {});
}

// checkDistortionModel's text for a count that differs from the model's.
std::wstring sizeMessage(std::int32_t count) {
    return L"The size of kc must be " + std::to_wstring(count);
}

}  // namespace

// --- Intrinsic parameters ----------------------------------------------------------------------

qcCalibIntrinsicParams::qcCalibIntrinsicParams() : record_(newIntrinsics(nullptr)) {}

qcCalibIntrinsicParams::qcCalibIntrinsicParams(const qn_CalibIntrinsics& record)
    : record_(newIntrinsics(&record)) {}

qcCalibIntrinsicParams::qcCalibIntrinsicParams(const qcCalibIntrinsicParams& other)
    : record_(newIntrinsics(other.record_)) {}

qcCalibIntrinsicParams& qcCalibIntrinsicParams::operator=(const qcCalibIntrinsicParams& other) {
    // The contents are copied into the record this object already owns, so no new block is made;
    // self-assignment is skipped.
    if (this != &other) qf_throwIfError(qn_calibIntrinsicsCopy(record_, other.record_));
    return *this;
}

qcCalibIntrinsicParams::~qcCalibIntrinsicParams() {
    freeIntrinsics(record_);
}

void qcCalibIntrinsicParams::setScale(const qc2Vect& scale) {
    // Negated tests: NaN is no valid scale either.
    if (!(scale.x > 0)) throw qc2XformCalib2Defs::BadParams(L"x scale must be > 0");
    // Both tests come before the writes: (2, 0) raises on y and leaves the old x scale in place
    // too.
    if (!(scale.y > 0)) throw qc2XformCalib2Defs::BadParams(L"y scale must be > 0");
    record_->scaleX = scale.x;
    record_->scaleY = scale.y;
}

void qcCalibIntrinsicParams::setCenter(const qc2Vect& center) noexcept {
    record_->centerX = center.x;
    record_->centerY = center.y;
}

void qcCalibIntrinsicParams::setSkew(double skew) noexcept {
    record_->skew = skew;
}

q_UInt32 qcCalibIntrinsicParams::distortionModel() const noexcept {
    return static_cast<q_UInt32>(record_->distortionModel);
}

std::vector<double> qcCalibIntrinsicParams::distortionCoefficients() const {
    if (record_->kc == nullptr || record_->kcCount <= 0) return {};
    return std::vector<double>(record_->kc, record_->kc + record_->kcCount);
}

void qcCalibIntrinsicParams::setDistortion(q_UInt32 model, const std::vector<double>& kc) {
    // The count must match exactly here, and model 6 is refused. For model 3, which has one
    // coefficient, two values raise "The size of kc must be 1".
    qc2XformCalib2::checkDistortionModel(model, kc);
    applyDistortion(model, kc);
}

void qcCalibIntrinsicParams::applyDistortion(q_UInt32 model, const std::vector<double>& kc) {
    // An unknown model is refused before the numeric record would store it.
    std::int32_t need = 0;
    qf_throwIfError(qn_distortionCoefCount(model, &need));
    // Extra values pass, too few do not: the numeric call gets a bare pointer with no length, so a
    // short vector could be read past its end. With one needed, three values pass and none raises.
    if (kc.size() < static_cast<std::size_t>(need))
        throw qc2XformCalib2Defs::BadParams(sizeMessage(need));
    qf_throwIfError(
        qn_calibIntrinsicsSetDistortion(record_, model, kc.empty() ? nullptr : kc.data()));
}

void qc2XformCalib2::checkDistortionModel(q_UInt32 model, const std::vector<double>& kc) {
    if (model == 6) throw qc2XformCalib2Defs::NotImplemented(L"");
    std::int32_t need = 0;
    if (qk_failed(qn_distortionCoefCount(model, &need))) return;  // the numeric library decides
    if (kc.size() != static_cast<std::size_t>(need))
        throw qc2XformCalib2Defs::BadParams(sizeMessage(need));
}

qcArchive& qf_archiveCalibIntrinsicParams(qcArchive& a, qcCalibIntrinsicParams& p) {
    q_UInt8 version = 1;
    a.archiveUInt8(version);
    if (version > 1) throw qcArchive::UnknownVersion("geometry/calib/calibp", 1707);
    // Everything is read into locals and goes through the setters at the end, so a read that fails
    // leaves p as it was, and a loaded scale of 0 is refused by setScale().
    qc2Vect scale = p.scale(), center = p.center();
    double skew = p.skew();
    qf_archive2Vect(a, scale);
    a.archiveDouble(skew);
    qf_archive2Vect(a, center);
    if (version == 0) {
        // Older records carry the one coefficient of model 3.
        double k = 0.0;
        a.archiveDouble(k);
        p.setScale(scale);
        p.setCenter(center);
        p.setSkew(skew);
        p.setDistortion(3, {k});
        return a;
    }
    std::vector<double> kc = p.distortionCoefficients();
    qf_archiveDoubleVector(a, kc);
    q_UInt32 model = p.distortionModel();
    if (model > 7) model = 4;  // written so
    a.archiveUInt32(model);
    if (model > 7) model = 4;  // and read so
    p.setScale(scale);
    p.setCenter(center);
    p.setSkew(skew);
    // setDistortion() would refuse model 6, which an archived record may hold.
    p.applyDistortion(model, kc);
    return a;
}

// --- Extrinsic parameters ----------------------------------------------------------------------

qcCalibExtrinsicParams::qcCalibExtrinsicParams()
    : qcCalibExtrinsicParams([] {
          qn_CalibPose p;
          qn_calibPoseInit(&p);
          return p;
      }()) {}

qcCalibExtrinsicParams::qcCalibExtrinsicParams(const qn_CalibPose& pose) {
    angles_ = newAngles();
    try {
        pose_ = newPose(&pose);
    } catch (...) {
        // If the second block cannot be made, no destructor runs for this object, so the first is
        // freed here.
        qk_freeT(&angles_);
        throw;
    }
    // refresh() reads pose_ and writes angles_, so both blocks must exist by now.
    refresh();
}

// Only the pose is passed on; the angles and translation are worked out from it again, in storage
// of the copy's own.
qcCalibExtrinsicParams::qcCalibExtrinsicParams(const qcCalibExtrinsicParams& other)
    : qcCalibExtrinsicParams(*other.pose_) {}

qcCalibExtrinsicParams& qcCalibExtrinsicParams::operator=(const qcCalibExtrinsicParams& other) {
    if (this != &other) {
        *pose_ = *other.pose_;
        refresh();
    }
    return *this;
}

qcCalibExtrinsicParams::~qcCalibExtrinsicParams() {
    qk_freeT(&pose_);
    qk_freeT(&angles_);
}

void qcCalibExtrinsicParams::setRotationAngles(const double angles[3]) {
    pose_->a = angles[0];
    pose_->b = angles[1];
    pose_->c = angles[2];
    refresh();
}

void qcCalibExtrinsicParams::setTranslation(const qc3Vect& t) {
    pose_->tx = t.x;
    pose_->ty = t.y;
    pose_->tz = t.z;
    refresh();
}

void qcCalibExtrinsicParams::refresh() noexcept {
    // These are copies of the pose, so a method that writes to pose_ has to end with this call.
    // Angles 0, 1 and 2 are a, b and c.
    angles_[0] = pose_->a;
    angles_[1] = pose_->b;
    angles_[2] = pose_->c;
    translation_ = qc3Vect(pose_->tx, pose_->ty, pose_->tz);
}

qcArchive& qf_archiveCalibExtrinsicParams(qcArchive& a, qcCalibExtrinsicParams& p) {
    // Two version bytes stand in a row, and both must be passed before the angles.
    qf_archiveVersionByte(a, "geometry/calib/calibp", 1778);
    qf_archiveVersionByte(a, "geometry/calib/calibp", 1680);
    double angles[3] = {p.angles()[0], p.angles()[1], p.angles()[2]};
    for (double& v : angles) a.archiveDouble(v);
    qc3Vect t = p.translation();
    qf_archive3Vect(a, t);
    // The setters run only after the last read, so a broken archive leaves p unchanged. The first
    // one's refresh() rewrites the translation from the old pose, which does not touch the value
    // held in t.
    p.setRotationAngles(angles);
    p.setTranslation(t);
    return a;
}
