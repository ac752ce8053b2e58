/*
 * Chains 3D transforms as a list of parts in which the last part is applied first, and registers
 * the 3D classes for archives. Parts enter the list as clones, while composed objects derived from
 * one another pass on the handles to those parts. Changes to a list are prepared aside and put in
 * place at the end, after the object has left its archive registration. Archiving writes the base
 * level first and then the parts.
 */
#include <tqx/geometry/math/xflist.h>
#include <tqx/geometry/xform3d/xflin3d.h>
#include <tqx/geometry/xform3d/xform3d.h>
#include <tqx/geometry/xform3d/xfrig3d.h>
#include <tqx/geometry/xform3d/xfrot3d.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/xform_errors.h>

void qf_archive3DXformBase(qcArchive& a, qc3DXformBase& x) {
    // The qualified call bypasses virtual dispatch. A plain x.archive(a) would reach the derived
    // archive(), which calls this function again through archiveFields().
    qf_archiveLevel(a, &x, sizeof(qc3DXformBase), "geometry/xform3d/xform3d", 31,
                    [&] { x.qcPersistent::archive(a); });
}

qc3DXformHandle qf_compose3DGeneric(const qc3DXformBase& a, const qc3DXformBase& b) {
    // The list becomes [a, b], so b is applied to a point before a. The handle holds the object
    // before append(), which may throw.
    auto* result = new qc3DXformComposed(a);
    qc3DXformHandle held(result);
    result->append(b);
    return held;
}

// --- The composed transform --------------------------------------------------------------------

qc3DXformComposed::qc3DXformComposed() {
    // A default object starts with one rigid part instead of an empty list.
    parts_.emplace_back(new qc3DXformRigid());
}

qc3DXformComposed::qc3DXformComposed(const qc3DXformBase& x) {
    // A composed x is kept as one nested part; its own parts are not spread into this list.
    parts_.push_back(x.clone());
}

void qc3DXformComposed::append(const qc3DXformBase& x) {
    // Cloned before anything changes: a failing clone leaves the list intact, and appending the
    // object to itself adds a copy of its earlier state.
    Element added = x.clone();
    if (registered) unregisterFromArchives();
    parts_.push_back(added);
}

qc3DXformHandle qc3DXformComposed::withParts(std::vector<Element>&& parts) {
    return new qc3DXformComposed(Share{}, std::move(parts));
}

void qc3DXformComposed::invertInPlace() {
    // Built aside: a part that cannot be inverted must not leave the list half inverted.
    std::vector<Element> inverted =
        qf_xformList::Inverter<qc3DXformBase, qc3DXformComposed>(&withParts).invertedList(*this);
    // Reached only when all parts have been inverted; the swap that follows cannot fail.
    if (registered) unregisterFromArchives();
    parts_.swap(inverted);
}

qc3Vect qc3DXformComposed::mapPoint(const qc3Vect& in) const {
    qc3Vect p = in;
    // Runs from the back because the list [A, B] means A after B. If A adds 1 to x and B doubles
    // it, x = 3 becomes 6 and then 7; the other direction would give 8.
    for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) p = (*it)->mapPoint(p);
    return p;
}

void qc3DXformComposed::mapPoints(const std::vector<qc3Vect>& in, std::vector<qc3Vect>& out) const {
    if (parts_.empty()) {
        // An empty list maps points to themselves, and the early return keeps rbegin() below from
        // being dereferenced.
        out = in;
        return;
    }
    // The element applied first maps in into out; every later one works in place. Each reads a
    // point before it writes its image, so this equals copying first and mapping in place.
    auto it = parts_.rbegin();
    (*it)->mapPoints(in, out);
    // Starts at the second step, since the first has already filled out; each part reads the
    // images left by the one before.
    for (++it; it != parts_.rend(); ++it) (*it)->mapPoints(out, out);
}

qc3DXformHandle qc3DXformComposed::compose(const qc3DXformBase& other) const {
    Element appended = other.clone();
    // Takes over the existing handles and adds one part, so the list stays flat, whereas
    // qf_compose3DGeneric() would nest this object as a single part.
    auto* result = new qc3DXformComposed(Share{}, parts_);
    qc3DXformHandle held(result);
    result->parts_.push_back(appended);
    return held;
}

qc3DXformHandle qc3DXformComposed::inverse() const {
    // The inverse of A after B is inverse B after inverse A. withParts is handed over so that the
    // list code can make a composed object from a finished list.
    return withParts(
        qf_xformList::Inverter<qc3DXformBase, qc3DXformComposed>(&withParts).invertedList(*this));
}

qc3DXformHandle qc3DXformComposed::clone() const {
    // Copies the list of handles without cloning the parts themselves.
    return new qc3DXformComposed(Share{}, parts_);
}

// --- Archive -----------------------------------------------------------------------------------

void qf_archive3DXformList(qcArchive& a, std::vector<qc3DXformHandle_const>& list) {
    // A bare list has no composed object behind it, hence the null where archiveFields() passes
    // this.
    qf_xformList::archive<qc3DXformBase, qc3DXformComposed>(a, list, nullptr,
                                                            "geometry/xform3d/xform3d");
}

void qc3DXformComposed::archiveFields(qcArchive& a) {
    qf_archive3DXformBase(a, *this);
    qf_xformList::archive<qc3DXformBase, qc3DXformComposed>(a, parts_, this,
                                                            "geometry/xform3d/xform3d");
}

int qc3DXformComposed::archive(qcArchive& a) {
    return qf_archiveLevel(a, this, sizeof(qc3DXformComposed), "geometry/xform3d/xform3d", 107,
                           [&] { archiveFields(a); });
}

void qc3DXformComposed::archiveBody(qcArchive& a, q_UInt8 version) {
    if (version != 0) throw qcArchive::UnknownVersion("geometry/xform3d/xform3d", 107);
    // Runs the same field code as archive(), so the two cannot drift apart in layout.
    archiveFields(a);
}

// --- The start-up row of the 3D transforms -------------------------------------------------------

// The four 3D transforms, then the 3D math errors.
void qf_register3DTransformTypes() {
    qf_registerPersistentClass<qc3DXformLinear>();
    qf_registerPersistentClass<qc3DXformComposed>();
    qf_registerPersistentClass<qc3DXformRigid>();
    qf_registerPersistentClass<qc3DRotation>();
    // The error classes are registered like the transforms, since they are persistent classes too.
    qf_registerPersistentClass<qc3DMathDefs::BadParams>();
    qf_registerPersistentClass<qc3DMathDefs::ZeroQuaternion>();
    qf_registerPersistentClass<qc3DMathDefs::InvalidAxis>();
    qf_registerPersistentClass<qc3DMathDefs::RotationTooSmall>();
    qf_registerPersistentClass<qc3DMathDefs::NoRotationMatrix>();
}
