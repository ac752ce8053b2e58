/*
 * Lets the image-processing routines work on a pel root's memory in place, and turns their images
 * back into pel buffers. Going out, a constructor finds the whole root's first pel and hands it to
 * attach, which wraps the memory in a storage whose argument is a heap-allocated root handle; the
 * storage's release operation deletes that handle. Coming back, qf_pelBufferFromImage looks at the
 * storage's table: kStorageTable leads through the argument to the original root, and any other
 * table gets a new qcPelRootCvt holding a reference on the storage.
 */
#include <memory>

#include <tqx/geometry/math/xflinear.h>
#include <tqx/geometry/math/xfnumeric.h>
#include <tqx/kernel/qk_scoped_handle.h>
#include <tqx/pelbuf/pelview.h>
#include <tqx/std/archive/persist.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/startup/internal/rows.h>
#include <tqx/std/status.h>

// The table's address doubles as a tag: fromImage reads a storage's argument as a root handle only
// after finding this table in its header.
const qk_ObjectTable qc_PelImageView::kStorageTable = {
    &qc_PelImageView::releaseWrappedStorage, qk_objectAddRefAtomic, qk_objectReleaseAtomic};

namespace {

// Kind 0 takes images[0] and any other kind images[1], so the 16-bit view's kind 3 lands in the
// second record.
qip_Image* recordOf(qc_PelImageView& view, q_UInt32 kind) {
    return &view.images[kind == 0 ? 0 : 1];
}

}  // namespace

template <class T>
void qc_PelImageView::init(const qcPelBuffer_const<T>& buffer, q_UInt8 viewForm, q_UInt32 viewKind,
                           T* firstPel) {
    // Both records are initialised although attach fills just one, because the destructor and
    // qip_adapterReleaseImages release both.
    for (qip_Image& image : images) qf_throwIfError(qip_imageInit(&image));
    if (!buffer.isBound()) {
        const qcPelRect w = buffer.window();
        attach(*this, buffer, viewForm, sizeof(T), viewKind, w.width(), w.height(), nullptr);
        return;
    }
    const qc_PelRoot& root = buffer.root();
    attach(*this, buffer, viewForm, sizeof(T), viewKind, root.width(), root.height(), firstPel);
}

qc_PelImageView::qc_PelImageView(const qcPelBuffer<q_UInt8>& buffer) {
    q_UInt8* first = nullptr;
    if (buffer.isBound()) {
        // The whole root's first pel, asked for writing (the root leaves any archive table).
        qcPelBuffer<q_UInt8> whole = buffer;
        // The window is reset on a copy, so the caller's buffer keeps its own; attach later writes
        // that window into the record as offsets from the root's first pel.
        whole.resetWindow();
        first = whole.firstPelPointer();
    }
    init<q_UInt8>(buffer, 0, 0, first);
}

qc_PelImageView::qc_PelImageView(const qcPelBuffer_const<q_UInt16>& buffer) {
    q_UInt16* first = nullptr;
    if (buffer.isBound()) {
        qcPelBuffer_const<q_UInt16> whole = buffer;
        whole.resetWindow();
        // The storage takes an untyped, writable pointer, so const is dropped here; a routine that
        // writes through this view's image changes pels the buffer offers read-only.
        first = const_cast<q_UInt16*>(whole.firstPelPointer());
    }
    init<q_UInt16>(buffer, 1, 3, first);
}

qc_PelImageView::~qc_PelImageView() {
    // A destructor must not throw, so the statuses are dropped; a caller that needs to see a
    // failure calls qip_adapterReleaseImages first.
    for (qip_Image& image : images) qip_imageRelease(&image);
}

void qc_PelImageView::attach(qc_PelImageView& view, const qc_PelBuffer& buffer, q_UInt8 form,
                             q_UInt32 bytesPerPel, q_UInt32 kind, q_Int32 width, q_Int32 height,
                             void* firstPel) {
    view.form = form;
    view.bytesPerPel = bytesPerPel;
    view.kind = kind;
    view.selected = recordOf(view, kind);
    view.bound = buffer.isBound() ? 1 : 0;
    qip_Image* record = view.selected;
    if (view.bound) {
        qc_PelRoot& root = buffer.root();
        // The handle lives on the heap so that its address can travel as the storage's 64-bit
        // argument. Until the wrap has succeeded the unique_ptr still owns it and drops the root
        // reference on a throw.
        auto holder = std::make_unique<qcPelRootHandle>(&root);
        qf_throwIfError(
            qip_storageWrap(&view.storage, reinterpret_cast<std::uint64_t>(holder.get()),
                            &kStorageTable, static_cast<std::int32_t>(bytesPerPel), firstPel, width,
                            height, root.alignment(), root.rowUpdate()));
        qcPelRootHandle* held = holder.release();  // the storage owns it now
        qip_Image image;
        qip_imageInit(&image);
        const qk_Status s = qip_imageInitFromStorage(&image, view.storage);
        if (qk_failed(s)) {
            // No image has taken the storage up, so it is destroyed by hand with the table's own
            // function. The view's pointer is cleared first and does not outlive the storage.
            void* payload = view.storage;
            view.storage = nullptr;
            releaseWrappedStorage(&payload, reinterpret_cast<std::uint64_t>(held));
            qf_throwIfError(s);
        }
        const qk_Status c = qip_imageCopy(record, &image);
        // Released before the copy's status is examined, so a failed copy does not leave the
        // temporary's hold on the storage behind.
        qip_imageRelease(&image);
        qf_throwIfError(c);
        // The record is narrowed from the root to the window while the storage keeps the root's
        // size. In a 100 by 80 root, a window at (10, 20) of 30 by 40 gives a 30 by 40 record with
        // offsetX 10 and offsetY 20.
        const qcPelRect& w = buffer.rootWindow();
        record->width = w.width();
        record->height = w.height();
        record->originX = buffer.offset().x;
        record->originY = buffer.offset().y;
        record->offsetX = w.x0();
        record->offsetY = w.y0();
    }
    const qc2XformHandle_const& transform = buffer.clientXform.xform();
    if (transform.isNull()) throw qcBadPointer();
    qk_ScopedHandle numeric;
    qf_xformToNumeric(*transform, &numeric.handle);
    qf_throwIfError(qk_handleCopy(&record->attached, &numeric.handle));
}

qk_Status qc_PelImageView::releaseWrappedStorage(void** payloadSlot, std::uint64_t holder) {
    qk_Status status = qk_kOk;
    try {
        delete reinterpret_cast<qcPelRootHandle*>(holder);
    } catch (...) {
        // Dropping the last reference may run the root's destructor; an exception from it becomes
        // a status, and the storage object is still freed below.
        status = qk_kFailure;
    }
    auto* storage = static_cast<qip_ImageStorage*>(*payloadSlot);
    if (storage != nullptr) storage->header.argument = 0;
    // The storage's block is null: the pels stay with the root.
    const qk_Status freed = qip_storageFree(payloadSlot, 0);
    return qk_failed(status) ? status : freed;
}

qip_Image* qip_adapterImage(qc_PelImageView& view) {
    return view.selected;
}

qip_Image* qip_adapterSecondImage(qc_PelImageView& view) {
    return &view.images[1];
}

void qip_adapterReleaseImages(qc_PelImageView& view) {
    // A failure on the first record throws at once and leaves the second to the view's destructor.
    for (qip_Image& image : view.images) qf_throwIfError(qip_imageRelease(&image));
}

qcPelBuffer<q_UInt8> qf_pelBufferFromImage(const qip_Image& image) {
    qip_ImageStorage* storage = nullptr;
    if (image.storage != nullptr) storage = static_cast<qip_ImageStorage*>(image.storage->payload);
    // A view's storage over a 16-bit root comes back from fromImage as null, so such an image
    // gives an unbound buffer and the window is skipped.
    qcPelBuffer<q_UInt8> buffer(qcPelRootCvt<q_UInt8>::fromImage(storage));
    if (buffer.isBound())
        buffer.setWindow(image.offsetX, image.offsetY, image.width, image.height, false);
    buffer.setOffset({image.originX, image.originY});
    qk_ScopedHandle attached;
    qf_throwIfError(qip_imageGetAttachedHandle(&image, &attached.handle));
    if (attached.handle == nullptr) {
        buffer.clientXform.setTransform(qc2XformLinear());
    } else {
        const qc2XformHandle transform = qf_xformFromNumeric(attached.handle);
        if (transform.isNull()) throw qcBadPointer();
        buffer.clientXform.setTransform(*transform);
    }
    return buffer;
}

namespace {

// A storage of pels of another size would give the root a wrong row step.
template <class T>
qip_ImageStorage& ofPelSize(qip_ImageStorage& storage) {
    // Runs while the base constructor's arguments are evaluated, so a mismatch throws before any
    // root exists. A storage of 2 bytes per pel passes for q_UInt16 and throws for q_UInt8.
    if (storage.bytesPerPel != static_cast<std::int32_t>(sizeof(T))) throw qcPelFunc::BadParams();
    return storage;
}

}  // namespace

template <class T>
qcPelRootCvt<T>::qcPelRootCvt(qip_ImageStorage& storage)
    : qcPelRoot<T>(storage.width, storage.height, ofPelSize<T>(storage).stride,
                   static_cast<T*>(storage.data), storage.alignment) {
    // The base only points at the storage's pels; this reference keeps them alive as long as the
    // root.
    qf_throwIfError(qk_handleInit(&storage_, &storage.header));
}

template <class T>
qcPelRootCvt<T>::~qcPelRootCvt() {
    qk_handleRelease(&storage_);
}

template <class T>
int qcPelRootCvt<T>::archive(qcArchive& a) {
    if (qf_archiveVisited(this, sizeof(qcPelRootCvt<T>))) return 1;
    q_UInt8 version = 0;
    a.archiveUInt8(version);  // read and not checked
    qcPelRoot<T>::archive(a);
    qf_archiveMarkVisited(this, sizeof(qcPelRootCvt<T>));
    return 0;
}

template <class T>
void qcPelRootCvt<T>::prepareLoad(qcArchive& a, bool flag) {
    // A loaded root owns its own pels; the image storage it showed is let go.
    qcPelRoot<T>::prepareLoad(a, flag);
    // Released after the base has run, so the shown pels still exist while the base does its part.
    qk_handleRelease(&storage_);
}

template <class T>
qcPelRoot<q_UInt8>* qcPelRootCvt<T>::fromImage(qip_ImageStorage* storage) {
    if (storage == nullptr) return nullptr;
    if (storage->header.table == &qc_PelImageView::kStorageTable) {
        const auto* holder = reinterpret_cast<const qcPelRootHandle*>(storage->header.argument);
        return holder ? dynamic_cast<qcPelRoot<q_UInt8>*>(holder->get()) : nullptr;
    }
    // Nothing owns the new root yet; qf_pelBufferFromImage passes it straight to a buffer.
    return new qcPelRootCvt<q_UInt8>(*storage);
}

// The header declares these same instantiations extern, so a new pel type needs a line in both
// places and one in the registration below.
template class qcPelRootCvt<q_UInt8>;
template class qcPelRootCvt<q_Int16>;
template class qcPelRootCvt<q_UInt16>;
template class qcPelRootCvt<q_UInt32>;
template class qcPelRootCvt<double>;

void qf_registerPelRootCvtTypes() {
    qf_registerPersistentClass<qcPelRootCvt<q_UInt8>>();
    qf_registerPersistentClass<qcPelRootCvt<q_Int16>>();
    qf_registerPersistentClass<qcPelRootCvt<q_UInt16>>();
    qf_registerPersistentClass<qcPelRootCvt<q_UInt32>>();
    qf_registerPersistentClass<qcPelRootCvt<double>>();
}
