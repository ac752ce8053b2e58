/// \file
/// Delivered pels: the driver's memory lent to a pel root without a copy.
///
/// A completion result lies in memory the driver controls: a pool image it filled, the planes of
/// a raw image, or pels that stay with the driver. Each is wrapped in a pel package that holds one
/// reference on the driver's object; a root borrows the package's pels and deletes the package
/// when it goes, which gives the driver its object back. The converters below bind pel buffers and
/// acquired images to such roots and give them the window, offset and client transform the driver
/// reports. They release none of the interfaces they are handed.
///
/// The driver's geometry is checked before a root is built over it: a row pitch below the width,
/// a side beyond 32 bits or a size beyond 64 bits is qcAcqFifo::BadParams; a window outside the
/// root is qcPel::BadWindow; a singular transform with its flag set qcMathError::Singular.
#pragma once

#include <mutex>
#include <unordered_map>

#include <tqx/boards/driverref.h>
#include <tqx/fifo/acqimage.h>
#include <tqx/geometry/qh_core/rect.h>
#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/pelpackage.h>
#include <tqx/pelbuf/threeplane.h>
#include <tqx/std/handle.h>

/// Over an image the driver filled (interface 25 or 26).
class qc_ModPelPackage : public qc_PelPackage {
  public:
    /// Takes one reference on `image`.
    qc_ModPelPackage(qc_PelPackageOwner* owner, qcIDriverImage* image, void* firstPel);
    ~qc_ModPelPackage() override;
    /// One a frame: the memory is recycled (std/recycle.h).
    ///@{
    static void* operator new(std::size_t n);
    static void operator delete(void* p, std::size_t n) noexcept;
    ///@}

    q_Int32 width() override;
    q_Int32 height() override;
    q_Int32 rowUpdate() override;
    void* firstPel() override { return firstPel_; }

  private:
    qcIDriverImage* image_;
    void* firstPel_;
};

/// Over one plane of a raw driver image (interface 51 with its package, 25).
class qc_RawPelPackage : public qc_PelPackage {
  public:
    /// Takes one reference on `description` and asks it for interface 25 (qcAcqFifo::BadParams
    /// when it has none).
    qc_RawPelPackage(qc_PelPackageOwner* owner, qcIImageDescription* description, q_UInt32 plane);
    ~qc_RawPelPackage() override;

    q_Int32 width() override;
    q_Int32 height() override;
    q_Int32 rowUpdate() override;
    void* firstPel() override;
    q_Int32 missingLinesStatus() override { return 1; }

  private:
    qcIImageDescription* description_;
    qcDriverRef<qcIDriverImage> package_;
    q_UInt32 plane_;
};

/// For pels that stay with the driver: named to the frame grabber's communicator by a remote id
/// from the table of kept results (boards/accelerator_proxy.h; ids from 1, never a truncated
/// address). The package keeps the completion's reference on the result and removes its own entry
/// when it goes.
class qc_RemotePelPackage : public qc_PelPackage {
  public:
    /// Takes over the reference `result` carries.
    qc_RemotePelPackage(qc_PelPackageOwner* owner, qcCommunicator* communicator,
                        qcIDriverImage* result, q_UInt32 width, q_UInt32 height);
    ~qc_RemotePelPackage() override;

    q_Int32 width() override { return static_cast<q_Int32>(width_); }
    q_Int32 height() override { return static_cast<q_Int32>(height_); }
    q_Int32 rowUpdate() override { return static_cast<q_Int32>(width_); }
    qcCommunicator* communicator() override { return communicator_; }
    q_UInt32 remoteId() override { return remoteId_; }

    /// The driver result of a live id, without a reference (null for an unknown id): for the fast
    /// image transfer, which holds the root over the package while it reads.
    static qcIDriverImage* resultOf(q_UInt32 remoteId);
    /// The number of live ids.
    static q_UInt32 liveCount();

  private:
    qcCommunicator* communicator_;
    q_UInt32 remoteId_;
    q_UInt32 width_;
    q_UInt32 height_;
    qcIDriverImage* result_;
};

/// Gives a buffer just bound to a root over the whole driver image the driver's window (root
/// coordinates), offset and client transform.
void qf_applyDriverWindow(qcIDriverImage* image, const qcPelRect& window, qc_PelBuffer& buffer);

// --- Pels the driver keeps
/// Asks a completion result's pel package (25) whether the driver keeps its pels (operation 16).
/// Answers the call's status for the caller to check.
int32_t qf_driverKeepsPels(qcIDriverImage* package, bool& kept);
/// Binds the buffer to an 8-bit root over a qc_RemotePelPackage of the kept result (width 9 and
/// height 8 of 25), named to the frame grabber's accelerator proxy, which takes over the reference
/// `package` holds; then applies the driver's window (10), offset and client transform. A side of
/// 0 or beyond 31 bits is qcAcqFifo::BadParams. The root has no pels here: they reach this
/// process through the proxy's transfer (qf_copyPelBuffer, qf_localizePelBuffer).
void qf_keptPelsToGrey8(qc_PelPackageOwner* owner, qcCommunicator* proxy,
                        qcDriverRef<qcIDriverImage> package, qcPelBuffer<q_UInt8>& buffer);

/// Binds the buffer to the pool image the driver filled (interface 26); leaves it as it was when
/// the image holds no valid pels.
void qf_poolImageToGrey8(qc_PelPackageOwner* owner, qcIDriverImage* image,
                         qcPelBuffer<q_UInt8>& buffer);
/// Binds the buffer to a packed-colour pool image: the pels of the description's first plane in
/// the package, with the driver's window; leaves it as it was when the image holds no valid pels.
///@{
void qf_poolImageToPackedRGB16(qc_PelPackageOwner* owner, qcIImageDescription* description,
                               qcIDriverImage* package, qcPelBuffer<qcPackedRGB16Pel>& buffer);
void qf_poolImageToPackedRGB32(qc_PelPackageOwner* owner, qcIImageDescription* description,
                               qcIDriverImage* package, qcPelBuffer<qcPackedRGB32Pel>& buffer);
///@}

/// An acquired image of `code` over the driver's image; `pixelFormat` receives the description's
/// pixel format (the window's x and width are scaled by its bytes per pel). Pixel format 19 gives
/// a range image (code 21) with the 3D transform of the description's range geometry (122), the
/// identity when the description has none.
qcPtrHandle<qcAcqImage> qf_driverImageToAcqImage(qc_PelPackageOwner* owner,
                                                 qcIImageDescription* description,
                                                 qcIDriverImage* package, q_Int32 code,
                                                 q_UInt32& pixelFormat);
/// The three-plane buffer over the planes of a raw driver image (unbound when the image holds no
/// valid pels or has no package).
qc3PlanePelBuffer qf_rawPackageToBuffer(qc_PelPackageOwner* owner,
                                        qcIImageDescription* description);
/// A three-plane acquired image over the planes of a raw driver image (unbound when the image
/// holds no valid pels).
qcPtrHandle<qcAcqImage> qf_rawPackageToAcqImage(qc_PelPackageOwner* owner,
                                                qcIImageDescription* description);

/// The factor by which the driver's window x and width are scaled for a pixel format, as a
/// fraction: 3/2 for UYYVYY, rounded down.
struct qs_windowScale {
    q_Int32 numerator;    ///< The factor's numerator.
    q_Int32 denominator;  ///< Its denominator.
};
/// The factor of a pixel format (its bytes per pel).
qs_windowScale qf_driverWindowScale(q_Int32 pixelFormat);
