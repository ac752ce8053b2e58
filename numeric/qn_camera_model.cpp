/*
 * Maps points between the plane z = 0 and the image of a line-scan camera under constant motion,
 * where an image point is a column and a count of motion vectors. Projection and back-projection
 * do the geometry on a core, the core's direction chooses between them, and both the transform
 * operations and the registered table reach them through qn_cameraPlaneModelMapPoint. Registration
 * has to come before qn_cameraModel can return a table. A model from that table starts with a
 * default core, so qn_cameraPlaneModelPrepare has to fill it from the calibration before points
 * are mapped.
 */
#include <atomic>
#include <cmath>

#include <tqx/kernel/qk_memory.h>
#include <tqx/numeric/internal/qn_camera_table.h>
#include <tqx/numeric/internal/qn_memory.h>
#include <tqx/numeric/internal/qn_objects.h>
#include <tqx/numeric/qn_camera_model.h>
#include <tqx/numeric/qn_cubic.h>
#include <tqx/numeric/qn_fit2d.h>

using namespace qn_internal;

namespace {

constexpr double kModelZero = 1e-15;  // n.y and the depth of the forward map

// Written once by the start-up initializer, read without a lock afterwards.
qn_CameraModelTable gTable{};
std::int32_t gRegistered = 0;
// The test seam: hides the table while a HiddenCameraModel lives.
std::atomic<int> gHidden{0};

qn_CameraPlaneModel* modelOf(void* instance) {
    return static_cast<qn_CameraPlaneModel*>(instance);
}

// The cast relies on base lying at the very start of qn_CameraPlaneModel, so no field may be put
// before it.
qn_CameraPlaneModel* modelOf(qn_Xform2d* object) {
    return reinterpret_cast<qn_CameraPlaneModel*>(object);
}

// A new model in the handle, initialised as a copy of core with the given direction.
qk_Status newModel(qk_Handle* out, const qn_CameraPlaneCore& core, std::uint32_t direction) {
    return makeObject<qn_CameraPlaneModel>(out, false, nullptr,
                                           [&](qn_CameraPlaneModel* m, qk_Object** header) {
                                               qn_cameraPlaneModelInit(m);
                                               // The core is copied by value, so later changes to
                                               // the source model do not reach the new object. The
                                               // direction is set after the copy, which would
                                               // otherwise overwrite it.
                                               qn_cameraPlaneCoreCopy(&m->core, &core);
                                               m->core.direction = direction;
                                               *header = &m->base.header;
                                               return qn_kOk;
                                           });
}

// The table's operations.
qk_Status tableDestroy(void** slot) {
    if (*slot == nullptr) return qn_kOk;
    qn_CameraPlaneModel* m = modelOf(*slot);
    releaseArray(&m);
    *slot = nullptr;
    return qn_kOk;
}

// The slot must hold null or a model from this table on entry, because whatever it holds is
// released first. If the allocation fails, the slot stays null.
qk_Status tableCreate(void** slot) {
    tableDestroy(slot);
    qn_CameraPlaneModel* m = nullptr;
    qk_Status st = allocZeroedArray(1, &m);
    if (qk_failed(st)) return st;
    qn_cameraPlaneModelInit(m);
    *slot = m;
    return qn_kOk;
}

qk_Status tableInit(void* instance) {
    return qn_cameraPlaneModelInit(modelOf(instance));
}

// Copies the core only, direction included; the destination keeps its own base and must already be
// initialised.
qk_Status tableCopy(void* destination, const void* source) {
    if (destination == source) return qn_kOk;
    return qn_cameraPlaneCoreCopy(&modelOf(destination)->core,
                                  &static_cast<const qn_CameraPlaneModel*>(source)->core);
}

// Puts back the default core and leaves the base alone, so the instance stays usable as a
// transform object. The calibration's modelPrepared flag is not touched here.
qk_Status tableReset(void* instance) {
    qn_CameraPlaneCore fresh;
    qn_cameraPlaneCoreInit(&fresh);
    fresh.direction = 1;
    return qn_cameraPlaneCoreCopy(&modelOf(instance)->core, &fresh);
}

qk_Status tableRelease(void*) {
    return qn_kOk;
}

qk_Status tableMap(void* instance, const qn_Vec2* in, qn_Vec2* out) {
    return qn_cameraPlaneModelMapPoint(modelOf(instance), in, out);
}

qk_Status tableIsLinear(void*, std::uint32_t* out) {
    *out = 0;
    return qn_kOk;
}

qk_Status tableLinearApprox(void* instance, const qn_Vec2* point, qn_Affine2* out) {
    return qn_cameraPlaneModelLinearApprox(modelOf(instance), point, out);
}

}  // namespace

const qn_Xform2dOps qn_kCameraPlaneModelOps = {
    [](qn_Xform2d* o, const qn_Vec2* in, qn_Vec2* out) {
        return qn_cameraPlaneModelMapPoint(modelOf(o), in, out);
    },
    [](qn_Xform2d*, std::uint32_t* out) {
        *out = 0;
        return qn_kOk;
    },
    [](qn_Xform2d* o, const qn_Vec2* p, qn_Affine2* out) {
        return qn_cameraPlaneModelLinearApprox(modelOf(o), p, out);
    },
    qn_xform2dCompose,
    [](qn_Xform2d* o, qk_Handle* out) {
        const qn_CameraPlaneCore& core = modelOf(o)->core;
        // The inverse shares all the geometry and differs only in direction: any non-zero value
        // becomes 0, and 0 becomes 1.
        return newModel(out, core, core.direction != 0 ? 0u : 1u);
    },
    [](qn_Xform2d* o, qk_Handle* out) {
        const qn_CameraPlaneCore& core = modelOf(o)->core;
        return newModel(out, core, core.direction);
    }};

namespace {

// Array elements start with direction 0, unlike qn_cameraPlaneCoreInit, which leaves 1.
qk_Status coreConstruct(void* element, const qk_ArrayAllocator*) {
    qn_CameraPlaneCore* core = static_cast<qn_CameraPlaneCore*>(element);
    qn_cameraPlaneCoreInit(core);
    core->direction = 0;
    return qn_kOk;
}

qk_Status coreCopyConstruct(void* destination, const void* source) {
    coreConstruct(destination, nullptr);
    return qn_cameraPlaneCoreCopy(static_cast<qn_CameraPlaneCore*>(destination),
                                  static_cast<const qn_CameraPlaneCore*>(source));
}

qk_Status coreAssign(void* destination, const void* source) {
    return qn_cameraPlaneCoreCopy(static_cast<qn_CameraPlaneCore*>(destination),
                                  static_cast<const qn_CameraPlaneCore*>(source));
}

qk_Status coreDestroy(void*) {
    return qn_kOk;
}

}  // namespace

const qk_ArrayElementType qn_kCameraPlaneCoreElement = {coreConstruct, coreCopyConstruct,
                                                        coreAssign, coreDestroy, -1};

// The table.

qk_Status qn_cameraModelRegister(const qn_CameraModelTable* table) {
    if (table == nullptr) return qk_kBadArgument;
    // The table is copied, so the caller's may be a local, as in qn_cameraPlaneModelRegister. A
    // second registration overwrites the same storage, and pointers handed out earlier then see
    // the new entries.
    gTable = *table;
    gRegistered = 1;
    return qn_kOk;
}

const qn_CameraModelTable* qn_cameraModel() {
    return gHidden.load(std::memory_order_relaxed) == 0 ? registeredCameraModel() : nullptr;
}

// Ignores the hiding that qn_cameraModel applies, so it still finds the table while a
// HiddenCameraModel lives.
const qn_CameraModelTable* qn_internal::registeredCameraModel() {
    return gRegistered != 0 ? &gTable : nullptr;
}

// A count rather than a flag lets these objects overlap: with two alive, destroying one leaves 1
// and the table stays hidden.
qn_internal::HiddenCameraModel::HiddenCameraModel() {
    gHidden.fetch_add(1);
}

qn_internal::HiddenCameraModel::~HiddenCameraModel() {
    gHidden.fetch_sub(1);
}

qk_Status qn_cameraPlaneModelRegister() {
    const qn_CameraModelTable table = {
        tableCreate,  tableDestroy, tableInit,     tableCopy,         tableReset,
        tableRelease, tableMap,     tableIsLinear, tableLinearApprox, qn_cameraPlaneModelPrepare};
    return qn_cameraModelRegister(&table);
}

// Axis maps.

qk_Status qn_axisMapInit(qn_AxisMap* axis) {
    *axis = {{0.0, 1.0}, 0.0, 0.0};
    return qn_kOk;
}

// The cubic term grows with the distance from c, measured after the linear map. With scale 2,
// offset 1, c = 1 and k = 0.1, x = 1 gives v = 3, e = 2 and a result of 3 + 0.8 = 3.8.
qk_Status qn_axisMapForward(const qn_AxisMap* axis, double x, double* out) {
    const double v = axis->map.scale * x + axis->map.offset, e = v - axis->c;
    *out = v + axis->k * e * e * e;
    return qn_kOk;
}

// Undoes qn_axisMapForward in reverse order: the cubic is solved for t = v - c, then the linear
// map is inverted. For the same axis, a = 3.8 leaves 2.8 = t + 0.1 t^3, so t = 2 and x = (2 + 1 -
// 1) / 2 = 1. A scale of exactly 0 is refused, as the last step divides by it.
qk_Status qn_axisMapInverse(const qn_AxisMap* axis, double a, double* out) {
    if (axis->map.scale == 0.0) return qn_kSingular;
    double t;
    const qk_Status st = qn_solveCubicAxis(a - axis->c, axis->k, &t);
    if (qk_failed(st)) return st;
    *out = (t + axis->c - axis->map.offset) / axis->map.scale;
    return qn_kOk;
}

// Cores.

qk_Status qn_cameraPlaneCoreInit(qn_CameraPlaneCore* core) {
    qn_axisMapInit(&core->axis);
    qn_pose3dInit(&core->pose);
    // With this zero motion a projection ends in qn_kCalibMapsToInfinity, so a core needs a real
    // motion before it can map forward.
    core->motion = {0.0, 0.0, 0.0};
    core->direction = 1;
    return qn_kOk;
}

qk_Status qn_cameraPlaneCoreCopy(qn_CameraPlaneCore* d, const qn_CameraPlaneCore* s) {
    if (d != s) *d = *s;
    return qn_kOk;
}

qk_Status qn_cameraPlaneCoreSetAxis(qn_CameraPlaneCore* core, const qn_AxisMap* axis) {
    core->axis = *axis;
    return qn_kOk;
}

qk_Status qn_cameraPlaneCoreSetPose(qn_CameraPlaneCore* core, const qn_Pose3d* pose) {
    core->pose = *pose;
    return qn_kOk;
}

qk_Status qn_cameraPlaneCoreSetMotion(qn_CameraPlaneCore* core, const qn_Vec3* motion) {
    core->motion = *motion;
    return qn_kOk;
}

// Maps a point to its column and to the number s of motion vectors that carry it onto the scan
// plane, y = 0 in camera coordinates. out is written only on success.
qk_Status qn_cameraPlaneCoreProject(qn_CameraPlaneCore* core, const qn_Vec3* point, qn_Vec2* out) {
    qn_Vec3 Q;
    qk_Status st = qn_pose3dMapPoint(&core->pose, point, &Q);
    if (qk_failed(st)) return st;
    const qn_Vec3& n = core->motion;
    // A motion parallel to the scan plane never brings the point onto it, and a point at depth 0
    // images at infinity.
    if (std::fabs(n.y) <= kModelZero) return qn_kCalibMapsToInfinity;
    // For Q = (1, -2, 4) and n = (0, 1, 0.5), s = 2 and the depth there is 4 + 2 * 0.5 = 5, so the
    // axis inverse receives 1 / 5 = 0.2.
    const double s = -Q.y / n.y;
    const double d = Q.z + s * n.z;
    if (std::fabs(d) <= kModelZero) return qn_kCalibMapsToInfinity;
    double column;
    if (qk_failed(st = qn_axisMapInverse(&core->axis, (Q.x + s * n.x) / d, &column))) return st;
    *out = {column, s};
    return qn_kOk;
}

qk_Status qn_cameraPlaneCoreBackProject(qn_CameraPlaneCore* core, const qn_Vec2* point,
                                        qn_Vec3* out) {
    double a;
    qn_axisMapForward(&core->axis, point->x, &a);
    const qn_Vec3& n = core->motion;
    // Projection found Q + s n = d (a, 0, 1), hence Q = -s n + d (a, 0, 1). The point therefore
    // lies on the line through m = -s n in the direction (a, 0, 1), with s taken from point->y.
    const qn_Vec3 m{-point->y * n.x, -point->y * n.y, -point->y * n.z};
    qn_Affine3 pose, inverse;
    qk_Status st;
    if (qk_failed(st = qn_pose3dGetAffine(&core->pose, &pose)) ||
        qk_failed(st = qn_affine3Invert(&pose, &inverse)))
        return st;
    // B: the camera centre displaced along the motion; E: the scan-plane direction at unit depth
    // from there.
    const qn_Vec3 em{a + m.x, m.y, 1.0 + m.z};
    qn_Vec3 B, E;
    qn_affine3MapPoint(&inverse, &m, &B);
    qn_affine3MapPoint(&inverse, &em, &E);
    // Chooses lambda so that z becomes 0: B.z = 4 and E.z = 2 give lambda = -2 and 4 - 2 * 2 = 0.
    // A line parallel to the plane has no such lambda; it takes 0, which yields B itself with
    // qn_kOk.
    const double lambda = std::fabs(B.z - E.z) <= 1e-24 ? 0.0 : -B.z / (B.z - E.z);
    *out = {B.x + lambda * (B.x - E.x), B.y + lambda * (B.y - E.y), B.z + lambda * (B.z - E.z)};
    return qn_kOk;
}

// Models.

qk_Status qn_cameraPlaneModelInit(qn_CameraPlaneModel* model) {
    qn_xform2dInit(&model->base, &qn_kCameraPlaneModelOps, nullptr);
    return qn_cameraPlaneCoreInit(&model->core);
}

qk_Status qn_cameraPlaneModelInitCopy(qn_CameraPlaneModel* model,
                                      const qn_CameraPlaneModel* source) {
    qn_cameraPlaneModelInit(model);
    return qn_cameraPlaneCoreCopy(&model->core, &source->core);
}

// A non-zero direction maps plane to image, 0 maps image to plane. in and out may be the same
// point, since out is written last, and it is left as it was on failure.
qk_Status qn_cameraPlaneModelMapPoint(qn_CameraPlaneModel* model, const qn_Vec2* in, qn_Vec2* out) {
    if (model->core.direction != 0) {
        const qn_Vec3 p{in->x, in->y, 0.0};
        return qn_cameraPlaneCoreProject(&model->core, &p, out);
    }
    qn_Vec3 p;
    const qk_Status st = qn_cameraPlaneCoreBackProject(&model->core, in, &p);
    if (qk_succeeded(st)) *out = {p.x, p.y};
    return st;
}

// Approximates the map near the point by fitting a transform to three mapped samples: the point
// and one step h along each axis. The steps go one way only, so the result describes the side
// towards larger x and y.
qk_Status qn_cameraPlaneModelLinearApprox(qn_CameraPlaneModel* model, const qn_Vec2* point,
                                          qn_Affine2* out) {
    const qn_Vec2 p = *point;
    double h = 1.0;
    qk_Status st;
    if (model->core.direction != 0) {
        // Plane units have no fixed relation to pels, so the step is the plane distance that one
        // column covers at this point. If a column spans 0.05 plane units there, h is 0.05. From
        // image to plane, h stays at one pel.
        qn_CameraPlaneModel inverse;
        qn_cameraPlaneModelInitCopy(&inverse, model);
        inverse.core.direction = 0;
        qn_Vec2 q, back;
        if (qk_failed(st = qn_cameraPlaneModelMapPoint(model, &p, &q))) return st;
        q.x += 1.0;
        if (qk_failed(st = qn_cameraPlaneModelMapPoint(&inverse, &q, &back))) return st;
        h = std::hypot(back.x - p.x, back.y - p.y);
    }
    const qn_Vec2 sources[3] = {p, {p.x + h, p.y}, {p.x, p.y + h}};
    qn_Vec2 targets[3];
    for (int i = 0; i < 3; ++i)
        if (qk_failed(st = qn_cameraPlaneModelMapPoint(model, &sources[i], &targets[i]))) return st;
    qn_FitParams params;
    qn_fitParamsInit(&params);
    qn_FitResult result;
    // The fit takes the mapped points before their sources; swapping the two would yield the
    // inverse map.
    if (qk_failed(st = qn_fitTransform2d(&params, targets, sources, 3, &result))) return st;
    *out = result.transform;
    return qn_kOk;
}

qk_Status qn_cameraPlaneModelPrepare(qn_CalibXform* calibration, void** instance) {
    if (calibration->cameraModel == nullptr) return qn_kCalibNoCameraModel;
    qn_CameraPlaneModel* model = modelOf(calibration->cameraModel);
    // While the flag is set, coefficients, pose and direction are not read again, so a change to
    // them takes effect only after the flag is cleared.
    if (calibration->modelPrepared != 0) {
        *instance = model;
        return qn_kOk;
    }
    const double* kc = calibration->intrinsics.kc;
    // Exactly eight coefficients are needed, the first being 0; the next four describe the axis
    // map and the last three the motion vector.
    if (calibration->intrinsics.kcCount != 8 || kc[0] != 0.0) return qn_kCalibBadCameraModel;
    qn_CameraPlaneCore core;
    qn_cameraPlaneCoreInit(&core);
    // The linear map takes kc[2] before kc[1], the reverse of their order in kc.
    core.axis = {{kc[2], kc[1]}, kc[3], kc[4]};
    core.motion = {kc[5], kc[6], kc[7]};
    const qn_CalibPose& p = calibration->pose;
    const double angles[3] = {p.a, p.b, p.c};
    qn_Affine3 rigid, inverse;
    qn_mat3FromEulerAngles(angles, &rigid.m);
    rigid.t0 = p.tx;
    rigid.t1 = p.ty;
    rigid.t2 = p.tz;
    qk_Status st;
    // The core's pose takes plane points into camera coordinates, which is the inverse of the
    // calibration's pose.
    if (qk_failed(st = qn_affine3Invert(&rigid, &inverse)) ||
        qk_failed(st = qn_pose3dSetAffine(&core.pose, &inverse)))
        return st;
    core.direction = static_cast<std::uint32_t>(calibration->direction);
    // The core is built locally and copied only once every step has succeeded, so a failure leaves
    // the model as it was and the flag unset, and the next call tries again.
    qn_cameraPlaneCoreCopy(&model->core, &core);
    calibration->modelPrepared = 1;
    *instance = model;
    return qn_kOk;
}
