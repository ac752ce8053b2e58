/*
 * Joins three 8-bit roots into one colour root and shows it through a windowed buffer.
 * Constructors and loads both pass the planes through checkPlanes, so they agree in width, height
 * and row pitch, and the root's own geometry matches plane 0's. takeFirstPels caches the planes'
 * pel pointers and publishes plane 0's as the root's first pel, so it has to run again when the
 * planes change. A load replaces the planes one by one and falls back to the empty root if a step
 * throws.
 */
#include <tqx/pelbuf/threeplane.h>
#include <tqx/std/archive/context.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/startup/internal/rows.h>

qcPelRoot<qc3PlanePel>::qcPelRoot() {
    pelType_ = &typeid(qc3PlanePel);
}

void qcPelRoot<qc3PlanePel>::checkPlanes(qcPelRoot<q_UInt8>* const planes[3]) {
    for (int k = 0; k < 3; ++k) {
        // The null test comes first, so plane 0 is known to exist before the others are compared
        // with it. Pitches of 64, 64 and 80 fail at k = 2 even when the sizes agree.
        if (!planes[k]) throw qcPel::UnboundWindow();
        if (planes[k]->width() != planes[0]->width() ||
            planes[k]->height() != planes[0]->height() ||
            planes[k]->rowUpdate() != planes[0]->rowUpdate()) {
            throw qcPel::BadWindow();
        }
    }
}

qcPelRoot<qc3PlanePel>::qcPelRoot(qcPelRoot<q_UInt8>* plane0, qcPelRoot<q_UInt8>* plane1,
                                  qcPelRoot<q_UInt8>* plane2) {
    pelType_ = &typeid(qc3PlanePel);
    qcPelRoot<q_UInt8>* const planes[3] = {plane0, plane1, plane2};
    checkPlanes(planes);
    width_ = plane0->width();
    height_ = plane0->height();
    alignment_ = plane0->alignment();
    // One pitch serves all three planes: the pel at (x, y) lies y * pitch + x bytes from the first
    // pel in each.
    rowUpdate_ = plane0->rowUpdate();
    for (int k = 0; k < 3; ++k) planes_[k] = planes[k];
    takeFirstPels();
}

// All three buffers must be bound, since their roots are fetched before anything is checked.
// Detaching waits for the delegated constructor to return, so after a mismatch the buffers still
// hold their roots.
qcPelRoot<qc3PlanePel>::qcPelRoot(qcPelBuffer<q_UInt8>& plane0, qcPelBuffer<q_UInt8>& plane1,
                                  qcPelBuffer<q_UInt8>& plane2)
    : qcPelRoot(&plane0.typedRoot(), &plane1.typedRoot(), &plane2.typedRoot()) {
    // The planes are held here now: the buffers' references go without disposal.
    for (qcPelBuffer<q_UInt8>* p : {&plane0, &plane1, &plane2}) p->detachRoot();
}

qcPelRoot<qc3PlanePel>::~qcPelRoot() {
    for (int k = 2; k >= 0; --k) planes_[k] = nullptr;
}

void qcPelRoot<qc3PlanePel>::takeFirstPels() noexcept {
    for (int k = 0; k < 3; ++k) firstPels_[k] = planes_[k] ? planes_[k]->firstPel() : nullptr;
    // The relaxed store makes the pointer itself atomic but orders nothing else; a thread that
    // reads it cannot conclude that firstPels_ is filled.
    firstPel_.store(firstPels_[0], std::memory_order_relaxed);
}

qcPelRoot<q_UInt8>* qcPelRoot<qc3PlanePel>::planeRoot(int k) const {
    if (k < 0 || k > 2) throw qcInvariantFailure();
    return planes_[k].get();
}

q_UInt8* qcPelRoot<qc3PlanePel>::planeFirstPel(int k) const {
    if (k < 0 || k > 2) throw qcInvariantFailure();
    return firstPels_[k];
}

void qcPelRoot<qc3PlanePel>::invariant() const {
    qc_PelRoot::invariant();
    // Exactly one of the communicator and plane 0's pel pointer may be set: both null compares
    // true with true, both set compares false with false, and either throws.
    if (!communicator == !firstPels_[0]) throw qcInvariantFailure();
}

int qcPelRoot<qc3PlanePel>::archive(qcArchive& a) {
    if (qf_archiveVisited(this, sizeof(qcPelRoot<qc3PlanePel>))) return 1;
    try {
        archiveBody(a);
    } catch (...) {
        // A load that fails half way leaves the empty root, not planes that do not match.
        if (a.isLoading()) prepareLoad(a, false);
        throw;
    }
    // Reached only when the body has succeeded, so a failed load is not marked as done.
    qf_archiveMarkVisited(this, sizeof(qcPelRoot<qc3PlanePel>));
    return 0;
}

void qcPelRoot<qc3PlanePel>::archiveBody(qcArchive& a) {
    q_UInt8 version = 0;
    a.archiveUInt8(version);  // read and not checked
    qc_PelRoot::archive(a);
    if (a.isLoading()) loadGeometry(1);
    for (PlaneHandle& plane : planes_) {
        if (a.isStoring()) {
            a.archivePersistentPointer(plane.get(), nullptr);
            continue;
        }
        plane = nullptr;
        // The count before the read tells a new object from a back reference: 5 before and 6 after
        // means this record created it, while 5 and 5 means it was already known and must not be
        // deleted here.
        const std::size_t known = a.context().objectCount();
        qcPersistent* loaded = nullptr;
        a.archivePersistentPointer(nullptr, &loaded);
        // Only an 8-bit root can be a plane: anything else (this root itself included) is
        // refused before a reference is taken on it. An object of another class that this
        // record created belongs to nobody else, so it goes with the refusal.
        auto* root = dynamic_cast<qcPelRoot<q_UInt8>*>(loaded);
        if (loaded && !root) {
            if (a.context().objectCount() > known) delete loaded;
            throw qcArchive::BadContent("pelbuf/threeplane", 1);
        }
        plane = root;
    }
    if (a.isLoading()) {
        // Three null planes with zero sizes are a stored empty root and are accepted. A partly
        // filled set, or null planes with a size, goes on to checkPlanes and is refused.
        const bool empty = !planes_[0] && !planes_[1] && !planes_[2] && width_ == 0 && height_ == 0;
        if (!empty) {
            qcPelRoot<q_UInt8>* const planes[3] = {planes_[0].get(), planes_[1].get(),
                                                   planes_[2].get()};
            try {
                checkPlanes(planes);
            } catch (const qcPel::Errors&) {
                throw qcArchive::BadContent("pelbuf/threeplane", 2);
            }
            // Comparing plane 0 with the root's own record is enough, because checkPlanes has just
            // shown the other two equal to it.
            if (planes[0]->width() != width_ || planes[0]->height() != height_ ||
                planes[0]->rowUpdate() != rowUpdate_) {
                throw qcArchive::BadContent("pelbuf/threeplane", 3);
            }
        }
    }
    leaveArchiveTable();
    if (planes_[0] && planes_[0]->firstPel()) takeFirstPels();
}

void qcPelRoot<qc3PlanePel>::prepareLoad(qcArchive&, bool) {
    for (PlaneHandle& plane : planes_) plane = nullptr;
    width_ = rowUpdate_ = height_ = alignment_ = 0;
    // With the planes gone this sets the cached pointers and the root's first pel to null, so none
    // of them points into a released plane.
    takeFirstPels();
}

// --- qc3PlanePelBuffer -------------------------------------------------------------------------

qc3PlanePelBuffer::qc3PlanePelBuffer(qcPelBuffer<q_UInt8>& plane0, qcPelBuffer<q_UInt8>& plane1,
                                     qcPelBuffer<q_UInt8>& plane2) {
    // Plane 0's view is saved first, because building the root detaches all three buffers. The
    // windows, offsets and transforms of planes 1 and 2 are not used.
    const qcPelRect window = plane0.rootWindow();
    const qcPelPair offset = plane0.offset();
    qc2XformCache xform = plane0.clientXform;
    setRoot(new qcPelRoot<qc3PlanePel>(plane0, plane1, plane2));
    setWindow(window, false);
    setOffset(offset);
    clientXform = xform;
}

qcPelBuffer<q_UInt8> qc3PlanePelBuffer::plane(int k) const {
    if (k < 0 || k > 2) throw qcInvariantFailure();
    qcPelBuffer<q_UInt8> result;
    if (isBound()) {
        qcPelRoot<qc3PlanePel>& root = typedRoot();
        root.leaveArchiveTable();
        result.setRoot(root.planeRoot(k));
    }
    // Outside the test on purpose: an unbound buffer gives an unbound plane that still carries the
    // view.
    result.copyViewOf(*this);
    return result;
}

qmDefineArchiveLevel(qcColorSpaceDefs::Errors, qcExceptionWithString);
qmDefineException(qcColorSpaceDefs::BadColorSpace, 0x1000040A);
qmDefineArchiveLevel(qcColorSpaceDefs::BadColorSpace, qcColorSpaceDefs::Errors);

void qf_registerThreePlaneTypes() {
    qf_registerPersistentClass<qcColorSpaceDefs::BadColorSpace>();
    qf_registerPersistentClass<qcPelRoot<qc3PlanePel>>();
}
