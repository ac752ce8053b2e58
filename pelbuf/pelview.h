/// \file
/// Pel buffers seen by the image-processing routines, and their results back as pel buffers,
/// without copying pels. A view's image record wraps the viewed root's memory in a storage that
/// holds one reference on the root until the last image using it is released; the client
/// transform travels as the image's attached object. An image whose storage is not a view's
/// comes back on a qcPelRootCvt, a root over the image's memory that keeps its storage alive.
#pragma once

#include <tqx/kernel/qk_object.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/qip/qip_image.h>

/// A pel buffer as the image-processing routines see it, without copying pels.
class qc_PelImageView {
  public:
    /// 8-bit view: bytes per pel 1, form 0, record kind 0.
    explicit qc_PelImageView(const qcPelBuffer<q_UInt8>& buffer);
    /// 16-bit view: bytes per pel 2, form 1, record kind 3.
    explicit qc_PelImageView(const qcPelBuffer_const<q_UInt16>& buffer);
    /// Releases what the caller has not released (qip_adapterReleaseImages).
    ~qc_PelImageView();
    qc_PelImageView(const qc_PelImageView&) = delete;
    qc_PelImageView& operator=(const qc_PelImageView&) = delete;

    /// The common body of the constructors: the record of `kind` shows the buffer's window at
    /// its image coordinates over the whole root (first pel, width and height of the root).
    static void attach(qc_PelImageView& view, const qc_PelBuffer& buffer, q_UInt8 form,
                       q_UInt32 bytesPerPel, q_UInt32 kind, q_Int32 width, q_Int32 height,
                       void* firstPel);
    /// The destroy operation of a view's storage: lets go of the root, frees the storage object
    /// (not the pels). Never throws: a failure answers 0x80000000.
    static qk_Status releaseWrappedStorage(void** payloadSlot, std::uint64_t holder);
    /// The release table of views' storages.
    static const qk_ObjectTable kStorageTable;

    q_UInt32 bytesPerPel = 0;
    q_UInt8 form = 0;
    q_UInt8 bound = 0;
    q_UInt32 kind = 0;
    /// The 8-bit and the 16-bit record (the other typed families have no view).
    qip_Image images[2];
    qip_Image* selected = nullptr;
    qip_ImageStorage* storage = nullptr;

  private:
    template <class T>
    void init(const qcPelBuffer_const<T>& buffer, q_UInt8 form, q_UInt32 kind, T* firstPel);
};

qip_Image* qip_adapterImage(qc_PelImageView& view);
qip_Image* qip_adapterSecondImage(qc_PelImageView& view);
/// Releases the view's records; a failing status raises its exception.
void qip_adapterReleaseImages(qc_PelImageView& view);

/// The 8-bit buffer an image shows: the viewed root itself for a view's image, otherwise a new
/// qcPelRootCvt over the image's storage; window (offsetX, offsetY, width, height) in root
/// coordinates (qcPel::BadWindow when it does not fit), offset at the image's origin, client
/// transform from the attached object (none: the identity; one that gives no transform:
/// qcBadPointer). An unbound image gives an unbound buffer with the offset and transform.
qcPelBuffer<q_UInt8> qf_pelBufferFromImage(const qip_Image& image);

/// A root over image-processing memory, holding a reference on the image storage (a kernel
/// handle) for as long as it lives. Archived as its pels: a loaded one owns its own storage.
template <class T>
class qcPelRootCvt : public qcPelRoot<T> {
  public:
    qcPelRootCvt() = default;
    /// Over the storage's pels (its width, height, stride, data and alignment); a reference on
    /// the storage is taken.
    explicit qcPelRootCvt(qip_ImageStorage& storage);
    ~qcPelRootCvt() override;

    int archive(qcArchive& a) override;
    void prepareLoad(qcArchive& a, bool flag) override;

    /// The root a storage shows: null for none; the viewed root for a view's storage (null when
    /// it is not an 8-bit root); a new qcPelRootCvt for any other.
    static qcPelRoot<q_UInt8>* fromImage(qip_ImageStorage* storage);

  private:
    qk_Handle storage_ = nullptr;
};

extern template class qcPelRootCvt<q_UInt8>;
extern template class qcPelRootCvt<q_Int16>;
extern template class qcPelRootCvt<q_UInt16>;
extern template class qcPelRootCvt<q_UInt32>;
extern template class qcPelRootCvt<double>;
