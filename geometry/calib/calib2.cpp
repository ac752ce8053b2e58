/*
 * Maps points through a numeric calibration object that each qc2XformCalib2 owns, and stores and
 * loads that object. Mapping, linearisation, inversion and cloning reach it through use(), which
 * serialises them while a model still has to be built in place and skips the lock once ready_ is
 * set. Code that alters the object calls coreChanged() afterwards so that ready_ matches it again.
 * Loading reads the body, sets the object from it and, when the homography field is nonzero, reads
 * the point pairs behind it and solves again.
 */
#include <algorithm>

#include <tqx/geometry/calib/calib2.h>
#include <tqx/geometry/math/matrix.h>
#include <tqx/geometry/math/xform.h>
#include <tqx/geometry/math/xfpoints.h>
#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/qn_calib_fit.h>
#include <tqx/std/archive/archive.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/status.h>
#include <tqx/std/xform_errors.h>

namespace {

// A numeric calibration object on the stack, released on every exit.
struct LocalCalib {
    LocalCalib() { qf_throwIfError(qn_calibInit(&object)); }
    ~LocalCalib() { qn_calibRelease(&object); }
    LocalCalib(const LocalCalib&) = delete;
    LocalCalib& operator=(const LocalCalib&) = delete;
    qn_CalibXform object;
};

// A point-pair array made from pairs already read, disposed of at the end of the load.
struct PairArray {
    explicit PairArray(const std::vector<qn_CalibPointPair>& pairs) {
        const qn_CalibPointPair* first = pairs.data();
        qf_throwIfError(qk_arrayInitRange(&array, sizeof(qn_CalibPointPair), first,
                                          first + pairs.size(), nullptr, nullptr));
    }
    ~PairArray() { qk_arrayDestroy(&array); }
    PairArray(const PairArray&) = delete;
    PairArray& operator=(const PairArray&) = delete;
    qk_Array array;
};

// Whether a core still has to build its camera model on a first use.
bool pendingPreparation(const qn_CalibXform& c) {
    // All three must hold: a core of model 3 is ready at once, while one of model 6 with
    // homography 0 is pending until modelPrepared turns nonzero.
    return c.homography == 0 && c.intrinsics.distortionModel == 6 && c.modelPrepared == 0;
}

qc3Matrix matrixFrom(const qn_Mat3& r) {
    // The nine doubles are walked as one row-major array from m00, so qn_Mat3 must keep them
    // adjacent in that order; index 5 is row 1, column 2.
    const double* e = &r.m00;
    qc3Matrix m;
    for (int i = 0; i < 9; ++i) m.setElement(i / 3, i % 3, e[i]);
    return m;
}

qn_Mat3 matrixTo(const qc3Matrix& m) {
    qn_Mat3 r;
    double* e = &r.m00;
    for (int i = 0; i < 9; ++i) e[i] = m.element(i / 3, i % 3);
    return r;
}

std::vector<double> coefficientsOf(const qn_CalibIntrinsics& in) {
    if (in.kc == nullptr || in.kcCount <= 0) return {};
    return std::vector<double>(in.kc, in.kc + in.kcCount);
}

// The body of versions 1 and 2 up to the point pairs. The parameter records start from the core's
// own, as a load reads into them.
struct CalibBody {
    // Both are copies, so a load that breaks off halfway has changed this body and not the core.
    explicit CalibBody(const qn_CalibXform& c) : in(c.intrinsics), ex(c.pose) {}
    q_Int32 direction = 1;
    qc3Matrix rotation;
    qc3Vect translation;
    qc2Affine affine;
    std::vector<double> kc;
    qcCalibIntrinsicParams in;
    qcCalibExtrinsicParams ex;
    q_UInt16 state = 0;
    q_Int32 multiView = 0;
};

// Stores or loads the body, in archive order.
void archiveCalibBody(qcArchive& a, CalibBody& b) {
    // One sequence serves both directions, so the order of these calls is the stored format. The
    // coefficients appear twice, as kc and again inside the intrinsic record.
    a.archiveInt32(b.direction);
    qf_archive3Matrix(a, b.rotation);
    qf_archive3Vect(a, b.translation);
    qf_archiveAffine(a, b.affine);
    qf_archiveDoubleVector(a, b.kc);
    qf_archiveCalibIntrinsicParams(a, b.in);
    qf_archiveCalibExtrinsicParams(a, b.ex);
    a.archiveUInt16(b.state);
    a.archiveInt32(b.multiView);
}

}  // namespace

qc2XformCalib2::Core::Core() {
    qf_throwIfError(qk_allocT(sizeof(qn_CalibXform), &object));
    // A constructor that throws gets no destructor call, so the block is freed by hand before the
    // status is raised.
    const qk_Status st = qn_calibInit(object);
    if (qk_failed(st)) {
        qk_freeT(&object);
        qf_throwIfError(st);
    }
}

qc2XformCalib2::Core::~Core() {
    qn_calibRelease(object);
    qk_freeT(&object);
}

template <class Use>
q_UInt32 qc2XformCalib2::use(Use u) const {
    // Acquire pairs with the release stores of ready_: a thread that sees true also sees the model
    // another thread built.
    if (ready_.load(std::memory_order_acquire)) return u();
    std::lock_guard<std::mutex> hold(prepareLock_);
    // The flag is worked out from the object and not from this status, so a use that fails before
    // the model is built leaves ready_ false and the next one takes the lock again. The mutex is
    // not recursive: u must not call use() itself.
    const q_UInt32 st = u();
    ready_.store(!pendingPreparation(*core_.object), std::memory_order_release);
    return st;
}

void qc2XformCalib2::coreChanged() noexcept {
    // No lock is taken, so a change must not run beside uses on other threads. The flag can also
    // go back to false.
    ready_.store(!pendingPreparation(*core_.object), std::memory_order_release);
}

qc2XformCalib2::qc2XformCalib2() {
    setParameters(qcCalibIntrinsicParams(), qcCalibExtrinsicParams());
}

qc2XformCalib2::qc2XformCalib2(const qn_CalibXform& source) {
    qf_throwIfError(qn_calibCopy(core_.object, &source));
    coreChanged();
    std::uint32_t model = 0;
    qf_throwIfError(qn_calibGetDistortionModel(&source, &model));
    if (model != 6 && model != 7 && (source.state & qn_kCalibIntrinsicsValid) != 0) {
        // Such a source must have both parts.
        qn_CalibIntrinsics probe;
        qf_throwIfError(qn_calibIntrinsicsInit(&probe));
        const qk_Status st = qn_calibGetIntrinsics(&source, &probe);
        qn_calibIntrinsicsRelease(&probe);
        qf_throwIfError(st);
        double pose[6];
        qf_throwIfError(qn_calibGetPose(&source, pose));
    }
    // The status is not raised: a source that has no pose still makes a transform here, and both
    // its records stay at their defaults.
    syncParameters();
}

qc2XformCalib2::~qc2XformCalib2() = default;

void qc2XformCalib2::setParameters(const qcCalibIntrinsicParams& intrinsics,
                                   const qcCalibExtrinsicParams& extrinsics) {
    if (registered) unregisterFromArchives();
    const qk_Status st =
        qn_calibSetFromParameters(core_.object, &intrinsics.record(), &extrinsics.pose());
    // Called before the raise because a failed set may have left the core altered; the records
    // below are replaced only after success.
    coreChanged();
    qf_throwIfError(st);
    intrinsics_ = intrinsics;
    extrinsics_ = extrinsics;
}

q_UInt32 qc2XformCalib2::syncParameters() {
    double pose[6];
    // The pose comes first: without it neither record changes. If only the intrinsics fail, the
    // pose record is already the new one.
    qk_Status st = qn_calibGetPose(core_.object, pose);
    if (qk_failed(st)) return st;
    extrinsics_ =
        qcCalibExtrinsicParams(qn_CalibPose{pose[0], pose[1], pose[2], pose[3], pose[4], pose[5]});
    qn_CalibIntrinsics local;
    if (qk_failed(st = qn_calibIntrinsicsInit(&local))) return st;
    st = qn_calibGetIntrinsics(core_.object, &local);
    if (qk_succeeded(st)) {
        try {
            intrinsics_ = qcCalibIntrinsicParams(local);
        } catch (...) {
            // Copying the record allocates and can throw, and local has no destructor to release
            // it.
            qn_calibIntrinsicsRelease(&local);
            throw;
        }
    }
    qn_calibIntrinsicsRelease(&local);
    return qk_failed(st) ? st : 0;
}

qc2Vect qc2XformCalib2::mapPoint(const qc2Vect& p) const {
    const qn_Vec2 in{p.x, p.y};
    qn_Vec2 out{0, 0};
    // This runs once per point: the translator is called only on failure.
    const q_UInt32 st = use([&] { return qn_calibMapPoint(core_.object, &in, &out); });
    if (qk_failed(st)) qf_throwIfError(st);
    return {out.x, out.y};
}

void qc2XformCalib2::mapPoints(const std::vector<qc2Vect>& in, std::vector<qc2Vect>& out) const {
    qf_mapPointList<qn_Vec2>(in, out, [this](std::int32_t n, const qn_Vec2* src, qn_Vec2* dst) {
        // One use() covers a whole run of n points, so ready_ is checked once and not per point.
        return use([&] { return qn_calibMapPoints(core_.object, n, src, dst); });
    });
}

bool qc2XformCalib2::isLinear() const {
    std::uint32_t linear = 0;
    qf_throwIfError(use([&] { return qn_calibIsLinear(core_.object, &linear); }));
    return linear == 1;
}

qc2XformLinear qc2XformCalib2::linearApprox(const qc2Vect& p) const {
    const qn_Vec2 at{p.x, p.y};
    qn_Affine2 a;
    qf_throwIfError(use([&] { return qn_calibLinearApprox(core_.object, &at, &a); }));
    return qc2XformLinear::fromAffineRecord(a);
}

qc2XformHandle qc2XformCalib2::compose(const qc2XformBase& other) const {
    return qf_composeGeneric(*this, other);
}

qc2XformHandle qc2XformCalib2::inverse() const {
    auto* made = new qc2XformCalib2();
    qc2XformHandle result(made);
    LocalCalib local;
    // The inverse goes into a separate object while the source is read under use(); copying it on
    // needs no lock, as no other thread knows the result yet.
    qf_throwIfError(use([&] { return qn_calibInvert(core_.object, &local.object); }));
    qf_throwIfError(qn_calibCopy(made->core_.object, &local.object));
    made->coreChanged();
    return result;
}

qc2XformHandle qc2XformCalib2::clone() const {
    auto* made = new qc2XformCalib2();
    qc2XformHandle result(made);
    qf_throwIfError(use([&] { return qn_calibCopy(made->core_.object, core_.object); }));
    // The copy may still be waiting for its model, so its flag is worked out from its own core.
    made->coreChanged();
    made->intrinsics_ = intrinsics_;
    made->extrinsics_ = extrinsics_;
    return result;
}

q_UInt32 qc2XformCalib2::cloneCalibrationTo(qk_Handle* out) const {
    return use([&] { return qn_xform2dCloneToNewHandle(out, &core_.object->base); });
}

// --- Archive -----------------------------------------------------------------------------------

int qc2XformCalib2::archive(qcArchive& a) {
    // A visited object returns 1 before its version or body is archived. The mark is set after the
    // body, so a body that throws leaves the object unmarked.
    if (qf_archiveVisited(this, sizeof(qc2XformCalib2))) return 1;
    q_UInt8 version = 2;
    a.archiveUInt8(version);
    archiveBody(a, version);
    qf_archiveMarkVisited(this, sizeof(qc2XformCalib2));
    return 0;
}

void qc2XformCalib2::storePairs(qcArchive& a) {
    qn_CalibXform& c = *core_.object;
    void* data = nullptr;
    std::int32_t count = 0;
    qf_throwIfError(qk_arrayDataAndCount(&c.pointPairs, &data, &count));
    a.archiveInt32(count);
    auto* pairs = static_cast<qn_CalibPointPair*>(data);
    for (std::int32_t i = 0; i < count; ++i) {
        qc2Vect image(pairs[i].imageX, pairs[i].imageY), plane(pairs[i].planeX, pairs[i].planeY);
        qf_archive2Vect(a, image);
        qf_archive2Vect(a, plane);
    }
    std::uint32_t model = 0;
    qf_throwIfError(qn_calibGetDistortionModel(&c, &model));
    if (model > 7) model = 4;
    a.archiveUInt32(model);
}

void qc2XformCalib2::loadPairsAndSolve(qcArchive& a, q_UInt8 version) {
    q_Int32 count = 0;
    a.archiveInt32(count);
    if (count < 0) throw qcArchive::BadContent("geometry/calib/calibp", 0);
    // The count sizes nothing: the pairs grow as they arrive.
    std::vector<qn_CalibPointPair> pairs;
    // A count of 2,000,000,000 reserves room for 1024 pairs; beyond that the vector grows only
    // with pairs that were really read.
    pairs.reserve(std::min<q_Int32>(count, 1024));
    for (q_Int32 i = 0; i < count; ++i) {
        qc2Vect image, plane;
        qf_archive2Vect(a, image);
        qf_archive2Vect(a, plane);
        pairs.push_back({image.x, image.y, plane.x, plane.y});
    }
    // Only version 2 reads a model after the pairs; older bodies are solved with model 3.
    q_UInt32 model = 3;
    if (version == 2) {
        a.archiveUInt32(model);
        if (model > 7) model = 4;
    }
    PairArray array(pairs);
    qn_CalibXform& c = *core_.object;
    // The direction read earlier is put back after the solve, whatever the solver sets and even if
    // it fails.
    const std::int32_t direction = c.direction;
    const qk_Status st = qn_calibSolveFromPoints(&c, &array.array, model);
    c.direction = direction;
    coreChanged();
    qf_throwIfError(st);
}

void qc2XformCalib2::archiveBody(qcArchive& a, q_UInt8 version) {
    if (version > 2) throw qcArchive::UnknownVersion("geometry/calib/calibp", 1501);
    qf_archiveXformBase(*this, a);
    qn_CalibXform& c = *core_.object;
    if (a.isStoring()) {
        // Storing reads what a first use would build: serialised while that is pending.
        std::unique_lock<std::mutex> hold(prepareLock_, std::defer_lock);
        // The lock is held until the return, so storePairs() is covered too. Calling use() while
        // holding it would lock the same mutex twice.
        if (!ready_.load(std::memory_order_acquire)) hold.lock();
        CalibBody body(c);
        body.direction = c.direction;
        body.rotation = matrixFrom(c.rotation);
        body.translation = qc3Vect(c.translation.x, c.translation.y, c.translation.z);
        body.affine = qc2Affine::fromRecord(c.intrinsicAffine);
        body.kc = coefficientsOf(c.intrinsics);
        // Only the low 16 bits are stored: 0x30005 goes out as 5.
        body.state = static_cast<q_UInt16>(c.state & 0xFFFFu);
        body.multiView = c.homography;
        archiveCalibBody(a, body);
        if (body.multiView != 0) storePairs(a);
        return;
    }

    if (version == 0) {
        qc3Matrix rotation;
        qc3Vect translation;
        qc2Affine affine;
        q_UInt16 state = 0;
        bool forward = true, multiView = false;
        double k = 0.0;
        qcCalibIntrinsicParams in;
        qcCalibExtrinsicParams ex;
        a.archiveBool(forward);
        qf_archive3Matrix(a, rotation);
        qf_archive3Vect(a, translation);
        qf_archiveAffine(a, affine);
        a.archiveDouble(k);
        qf_archiveCalibIntrinsicParams(a, in);
        qf_archiveCalibExtrinsicParams(a, ex);
        a.archiveUInt16(state);
        a.archiveBool(multiView);
        // Everything is read: the core takes it.
        qf_throwIfError(qn_calibIntrinsicsCopy(&c.intrinsics, &in.record()));
        c.direction = forward ? 1 : 0;
        c.homography = multiView ? 1 : 0;
        c.pose = ex.pose();
        c.rotation = matrixTo(rotation);
        c.translation = {translation.x, translation.y, translation.z};
        affine.toRecord(c.intrinsicAffine);
        c.state = state;
        qf_throwIfError(qn_calibIntrinsicsSetDistortion(&c.intrinsics, 3, &k));
        qf_throwIfError(qn_distortionRecordInit(c.distortion, 3));
        coreChanged();
        if (!multiView) {
            const qk_Status st = qn_calibSetFromParameters(&c, &in.record(), &ex.pose());
            coreChanged();
            qf_throwIfError(st);
        }
    } else {
        CalibBody body(c);
        // The matrix, translation, affine map and kc are read to keep the place in the archive;
        // the core is then set from the two parameter records alone.
        archiveCalibBody(a, body);
        // Set from the records, keeping the pairs, the flags and the direction read.
        qk_Array keptPairs;
        // After a successful swap keptPairs holds the array the core had, and the destroy disposes
        // of that one. Failures travel in st instead of being thrown, so the destroy is reached
        // either way.
        qf_throwIfError(qk_arrayInitCopy(&keptPairs, &c.pointPairs));
        qk_Status st = qn_calibSetFromParameters(&c, &body.in.record(), &body.ex.pose());
        if (qk_succeeded(st)) st = qk_arraySwap(&c.pointPairs, &keptPairs);
        qk_arrayDestroy(&keptPairs);
        if (qk_succeeded(st)) {
            c.homography = body.multiView;
            // The high bits stay as the set left them and the low 16 come from the archive:
            // 0x10003 with 5 read becomes 0x10005.
            c.state = (c.state & ~0xFFFFu) | body.state;
            c.direction = body.direction;
        }
        coreChanged();
        qf_throwIfError(st);
    }
    // The pairs are the last part of the body, and the homography value just read tells whether
    // they follow.
    if (c.homography != 0) loadPairsAndSolve(a, version);
}
