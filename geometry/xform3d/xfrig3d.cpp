/*
 * Wraps a numeric rigid motion as a 3D transform: the numeric library does the mapping and
 * inverting on core_, and a failing status becomes an exception through qf_throwIfError. The
 * constructors initialise core_ before using it and the destructor releases it. Inverse, clone and
 * compose build new objects and leave this one alone, while loading from an archive replaces the
 * rotation and then the translation of core_ in place.
 */
#include <tqx/geometry/xform3d/xfrig3d.h>

namespace {

// A numeric rigid motion initialised for the scope and released whatever happens.
struct ScopedRigid {
    // When the init fails the constructor throws and the destructor does not run, so release is
    // never called on a value whose init failed.
    ScopedRigid() { qf_throwIfError(qn_rigid3dInit(&value)); }
    ~ScopedRigid() { qn_rigid3dRelease(&value); }
    ScopedRigid(const ScopedRigid&) = delete;
    ScopedRigid& operator=(const ScopedRigid&) = delete;
    qn_Rigid3d value;
};

}  // namespace

qc3DXformRigid::qc3DXformRigid() {
    qf_throwIfError(qn_rigid3dInit(&core_));
}

qc3DXformRigid::qc3DXformRigid(const qn_Rigid3d& rigid) {
    qf_throwIfError(qn_rigid3dInit(&core_));
    const q_UInt32 st = qn_rigid3dCopy(&core_, &rigid);
    // A constructor that throws never reaches the destructor, so the initialised core_ is released
    // by hand before the status is raised.
    if (qf_isFailure(st)) {
        qn_rigid3dRelease(&core_);
        qf_throwIfError(st);
    }
}

qc3DXformRigid::qc3DXformRigid(const qc3DXformRigid& other) : qc3DXformBase(other) {
    qf_throwIfError(qn_rigid3dInitCopy(&core_, &other.core_));
}

qc3DXformRigid::~qc3DXformRigid() {
    qn_rigid3dRelease(&core_);
}

qc3DRotation qc3DXformRigid::rotationPart() const {
    qn_Rotation3d r;
    qf_throwIfError(qn_rotation3dInit(&r));
    qf_throwIfError(qn_rigid3dGetRotation(&core_, &r));
    return qc3DRotation(r);
}

qc3Vect qc3DXformRigid::mapPoint(const qc3Vect& in) const {
    const qn_Vec3 p = {in.x, in.y, in.z};
    qn_Vec3 q;
    qf_throwIfError(qn_rigid3dMapPoint(&core_, &p, &q));
    return {q.x, q.y, q.z};
}

void qc3DXformRigid::mapPoints(const std::vector<qc3Vect>& in, std::vector<qc3Vect>& out) const {
    qf_map3DPointList(in, out, core_.identity != 0,
                      [this](std::int32_t n, const qn_Vec3* src, qn_Vec3* dst) {
                          return qn_rigid3dMapPoints(&core_, n, src, dst);
                      });
}

qc3DXformHandle qc3DXformRigid::compose(const qc3DXformBase& other) const {
    // The result is a two-element list even when other is rigid too: the motions are not
    // multiplied into one.
    return qf_compose3DGeneric(*this, other);
}

qc3DXformHandle qc3DXformRigid::inverse() const {
    ScopedRigid inverted;
    qf_throwIfError(qn_rigid3dInvert(&core_, &inverted.value));
    // The new object takes its own copy, so inverted can be released at the end of the scope, also
    // when that copy throws.
    return new qc3DXformRigid(inverted.value);
}

qc3DXformHandle qc3DXformRigid::clone() const {
    return new qc3DXformRigid(*this);
}

void qc3DXformRigid::archiveFields(qcArchive& a) {
    qf_archive3DXformBase(a, *this);
    if (a.isStoring()) {
        qc3DRotation rotation = rotationPart();
        qc3Vect t(core_.translation.x, core_.translation.y, core_.translation.z);
        // Rotation first, then translation: loading reads them in this order.
        a.archiveObject(rotation);
        qf_archive3Vect(a, t);
        return;
    }
    // Both parts are read before either is set: a refused rotation changes nothing here.
    qc3DRotation rotation;
    qc3Vect t;
    a.archiveObject(rotation);
    qf_archive3Vect(a, t);
    const qn_Vec3 translation = {t.x, t.y, t.z};
    if (registered) unregisterFromArchives();
    qf_throwIfError(qn_rigid3dSetRotation(&core_, &rotation.core()));
    if (registered) unregisterFromArchives();
    qf_throwIfError(qn_rigid3dSetTranslation(&core_, &translation));
}

int qc3DXformRigid::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc3DXformRigid), "geometry/xform3d/xfrig3d", 151,
                           [&] { archiveFields(a); });
}

void qc3DXformRigid::archiveBody(qcArchive& a, q_UInt8 version) {
    if (version != 0) throw qcArchive::UnknownVersion("geometry/xform3d/xfrig3d", 151);
    archiveFields(a);
}
