/*
 * Turns images delivered by a driver into the library's pel buffers and acquired images without
 * copying pels. A conversion first checks what the driver reports, then wraps the driver's object
 * in a package, builds a root over the package, and last applies window, offset and client
 * transform. The package holds a reference to the driver's object, which keeps it alive as long as
 * the root needs it. Pels the driver keeps to itself have no address here: their package carries
 * an id in a table of kept results instead.
 */
#include <limits>
#include <utility>

#include <tqx/boards/accelerator_proxy.h>
#include <tqx/boards/driver_interface.h>
#include <tqx/boards/unknownfg.h>
#include <tqx/fifo/acqfifo.h>
#include <tqx/fifo/delivery.h>
#include <tqx/geometry/math/xflinear.h>
#include <tqx/geometry/xform3d/xflin3d.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/except/errors.h>
#include <tqx/std/pel_errors.h>
#include <tqx/std/recycle.h>

namespace {

// Held in 64 bits so that the unsigned 32-bit readings compare by value: a width of 3000000000
// stays positive and is caught.
constexpr q_Int64 kMaxSide = std::numeric_limits<q_Int32>::max();

// A driver answer the library refuses: the exception carries no text, the debugging channel
// says what was wrong.
[[noreturn]] void refuse(const std::wstring& why) {
    qf_conDebugWrite(L"TQX: driver image refused: " + why + L"\n");
    throw qcAcqFifo::BadParams();
}

std::wstring geometryText(const wchar_t* what, q_UInt64 a, q_UInt64 b) {
    return std::wstring(what) + L" (" + std::to_wstring(a) + L", " + std::to_wstring(b) + L")";
}

// The geometry a driver reports for a root of `pelSize`-byte pels, checked before any root is
// built over it.
void checkDriverGeometry(qcIDriverImage* image, q_UInt32 pelSize) {
    // An operation that writes nothing leaves 0, and sides of 0 pass the checks below.
    uint32_t width = 0, height = 0, rowUpdate = 0;
    image->table->width(image, &width);
    image->table->height(image, &height);
    image->table->rowUpdate(image, &rowUpdate);
    if (width > kMaxSide || height > kMaxSide || rowUpdate > kMaxSide) {
        refuse(geometryText(L"side beyond 32 bits", width, height));
    }
    // Pitch and width are both in pels here, the pel size entering only with the product below.
    // With a smaller pitch the rows would overlap.
    if (rowUpdate < width) {
        refuse(geometryText(L"row pitch below width", rowUpdate, width));
    }
    // Pitch, height and pel size each fit 31 bits: the product can pass 64 bits only through the
    // pel size.
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(q_UInt64{rowUpdate} * height) * pelSize;
    // At the largest sides the product stays just under 2^62 for 1-byte pels and passes; for
    // 4-byte pels it comes close to 2^64 and is refused.
    if (bytes > std::numeric_limits<q_Int64>::max()) {
        refuse(geometryText(L"size beyond 64 bits", rowUpdate, height));
    }
}

// Operation 15: valid pels only for a successful call that answers non-zero.
bool holdsValidPels(qcIDriverImage* image) {
    uint32_t valid = 0;
    return image->table->pelsValid(image, &valid) == 0 && valid != 0;
}

// The driver gives addresses as 64-bit integers. The preset makes a plane that gets no answer a
// null pointer.
void* planeAddress(qcIImageDescription* description, q_UInt32 plane) {
    uint64_t address = 0;
    description->table->planeFirstPel(description, plane, &address);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

// Origin and extent as the driver counts them, in pels. Where the root counts bytes instead, x and
// width have to be scaled before use, as qf_driverImageToAcqImage does.
qcPelRect driverWindow(qcIDriverImage* image) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    image->table->window(image, &x, &y, &w, &h);
    return qcPelRect(x, y, w, h);
}

// Binds `buffer` to a new root of pel type T over the package's pels (whole root, offset (0, 0)).
template <class T>
void bindToPackage(qcPelBuffer<T>& buffer, qc_PelPackage* package) {
    // The root owns the package from here on, also when its constructor throws.
    buffer = qcPelBuffer<T>(new qcPelRoot<T>(package));
}

// Window, offset and transform applied to any buffer: the reads in the driver's order.
void applyView(qcIDriverImage* image, const qcPelRect& window, qc_PelBuffer& buffer) {
    // All five reads are made whatever the flags say; the flags only decide whether offset and
    // transform are used.
    uint32_t offsetValid = 0, xformValid = 0;
    int32_t ox = 0, oy = 0;
    double a = 0, b = 0, c = 0, d = 0, tx = 0, ty = 0;
    image->table->offsetValid(image, &offsetValid);
    image->table->offset(image, &ox, &oy);
    image->table->xformValid(image, &xformValid);
    image->table->matrix(image, &a, &b, &c, &d);
    image->table->translation(image, &tx, &ty);
    buffer.selectSubWindow(window.x0(), window.y0(), window.width(), window.height());
    if (offsetValid) buffer.setOffset({ox, oy});
    // The driver's transform maps client to image coordinates: the buffer keeps its inverse.
    // Made only when flagged: most frames carry none, and this runs for every frame.
    if (xformValid) {
        const qc2XformHandle_const clientToImage(
            new qc2XformLinear(qc2Vect(tx, ty), qc2Matrix(a, b, c, d)));
        buffer.clientXform.setInverseOf(clientToImage, false);
    }
}

// The common body of both packed conversions, with T giving the pel size for the check. The
// address comes from the description, size and view from the package. Work is done on `bound` and
// moved over last, so the caller's buffer stays as it was when there are no valid pels or
// something throws.
template <class T>
void poolImageToPacked(qc_PelPackageOwner* owner, qcIImageDescription* description,
                       qcIDriverImage* package, qcPelBuffer<T>& buffer) {
    if (!holdsValidPels(package)) return;
    checkDriverGeometry(package, sizeof(T));
    void* first = planeAddress(description, 0);
    qcPelBuffer<T> bound;
    bindToPackage(bound, new qc_ModPelPackage(owner, package, first));
    applyView(package, driverWindow(package), bound);
    buffer = std::move(bound);
}

// --- Range geometry ----------------------------------------------------------------------------

// The 3D transform of a range image from the description's range geometry (122): its outs are
// preset to the identity and read unchecked, as the window and transform of 25 are. A
// description without 122 gives the identity.
qc3DXformHandle rangeGeometry(qcIImageDescription* description) {
    qn_Affine3 affine{0, 0, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    qcDriverRef<qcIRangeGeometry> geometry =
        qf_askInterface<qcIRangeGeometry>(description, qeIIdDriverImageExtra);
    if (geometry) {
        double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        double translation[3] = {0, 0, 0};
        geometry->table->transform(geometry.get(), matrix, translation);
        // The nine numbers go over in the order the driver wrote them, with no transposition.
        affine.m = qn_Mat3{matrix[0], matrix[1], matrix[2], matrix[3], matrix[4],
                           matrix[5], matrix[6], matrix[7], matrix[8]};
        affine.t0 = translation[0];
        affine.t1 = translation[1];
        affine.t2 = translation[2];
    }
    return qc3DXformHandle(new qc3DXformLinear(affine));
}

}  // namespace

// --- Packages ----------------------------------------------------------------------------------

qc_ModPelPackage::qc_ModPelPackage(qc_PelPackageOwner* owner, qcIDriverImage* image, void* firstPel)
    : qc_PelPackage(owner), image_(image), firstPel_(firstPel) {
    // The package's own reference, given back in the destructor. The caller drops its references
    // when the conversion ends, while a buffer over these pels may live on.
    image_->table->AddRef(qf_driverUnknown(image_));
}

qc_ModPelPackage::~qc_ModPelPackage() {
    image_->table->Release(qf_driverUnknown(image_));
}

namespace {
// Never destroyed: packages may go in exit steps.
constinit qcBlockRecycler gModPackageBlocks(sizeof(qc_ModPelPackage));
}  // namespace

// The recycler is set up for blocks of exactly this class. A derived class with members of its own
// would inherit this operator and arrive with a larger n.
void* qc_ModPelPackage::operator new(std::size_t n) {
    return gModPackageBlocks.take(n);
}

void qc_ModPelPackage::operator delete(void* p, std::size_t n) noexcept {
    gModPackageBlocks.give(p, n);
}

// Asked of the driver at each call, not stored. The converters here run checkDriverGeometry before
// they build this package, which refuses values that the signed result could not hold.
q_Int32 qc_ModPelPackage::width() {
    uint32_t v = 0;
    image_->table->width(image_, &v);
    return static_cast<q_Int32>(v);
}
q_Int32 qc_ModPelPackage::height() {
    uint32_t v = 0;
    image_->table->height(image_, &v);
    return static_cast<q_Int32>(v);
}
q_Int32 qc_ModPelPackage::rowUpdate() {
    uint32_t v = 0;
    image_->table->rowUpdate(image_, &v);
    return static_cast<q_Int32>(v);
}

// A package for one plane of a raw image. The three planes of an image each get their own, and
// each holds its own references to the description and to the image interface.
qc_RawPelPackage::qc_RawPelPackage(qc_PelPackageOwner* owner, qcIImageDescription* description,
                                   q_UInt32 plane)
    : qc_PelPackage(owner),
      description_(description),
      package_(qf_askInterface<qcIDriverImage>(description, qeIIdPelPackage)),
      plane_(plane) {
    // Thrown before the AddRef below: the destructor does not run for an object whose constructor
    // threw, so a reference already taken would be lost.
    if (!package_) refuse(L"a raw image without its package (25)");
    description_->table->AddRef(qf_driverUnknown(description_));
}

qc_RawPelPackage::~qc_RawPelPackage() {
    // Reset by hand because the member's own destructor would run only after the Release below.
    package_.reset();
    description_->table->Release(qf_driverUnknown(description_));
}

q_Int32 qc_RawPelPackage::width() {
    uint32_t v = 0;
    package_->table->width(package_.get(), &v);
    return static_cast<q_Int32>(v);
}
q_Int32 qc_RawPelPackage::height() {
    uint32_t v = 0;
    package_->table->height(package_.get(), &v);
    return static_cast<q_Int32>(v);
}
q_Int32 qc_RawPelPackage::rowUpdate() {
    uint32_t v = 0;
    package_->table->rowUpdate(package_.get(), &v);
    return static_cast<q_Int32>(v);
}
// Looked up in the description at each call, unlike qc_ModPelPackage, which is given its address
// at construction.
void* qc_RawPelPackage::firstPel() {
    return planeAddress(description_, plane_);
}

// Takes over the caller's reference to `result`: there is no AddRef here, yet the destructor
// releases it. A caller has to hand over a reference it owns, as qf_keptPelsToGrey8 does with
// detach().
qc_RemotePelPackage::qc_RemotePelPackage(qc_PelPackageOwner* owner, qcCommunicator* communicator,
                                         qcIDriverImage* result, q_UInt32 width, q_UInt32 height)
    : qc_PelPackage(owner),
      communicator_(communicator),
      remoteId_(qf_enterKeptResult(result)),
      width_(width),
      height_(height),
      result_(result) {}

qc_RemotePelPackage::~qc_RemotePelPackage() {
    // Off the table first: a fetch that found the id holds a reference of its own.
    qf_leaveKeptResult(remoteId_);
    if (result_) result_->table->Release(qf_driverUnknown(result_));
}

qcIDriverImage* qc_RemotePelPackage::resultOf(q_UInt32 remoteId) {
    return qf_keptResult(remoteId).get();
}

q_UInt32 qc_RemotePelPackage::liveCount() {
    return qf_keptResultCount();
}

// --- Converters --------------------------------------------------------------------------------

int32_t qf_driverKeepsPels(qcIDriverImage* package, bool& kept) {
    uint32_t remote = 0;
    const int32_t status = package->table->remote(package, &remote);
    // A failed call counts as not kept; the status goes back so that the caller can tell failure
    // from a plain no.
    kept = status == 0 && remote != 0;
    return status;
}

void qf_keptPelsToGrey8(qc_PelPackageOwner* owner, qcCommunicator* proxy,
                        qcDriverRef<qcIDriverImage> package, qcPelBuffer<q_UInt8>& buffer) {
    // Checked while `package` still owns the reference, so that this exit and the refusal below
    // both release it.
    if (!proxy) throw qcBadPointer();
    // This bare pointer is still used after detach(): by then the new package holds the reference,
    // and `bound` holds that package through its root.
    qcIDriverImage* image = package.get();
    uint32_t width = 0, height = 0;
    image->table->width(image, &width);
    image->table->height(image, &height);
    // Sides of 0 are refused here, unlike in checkDriverGeometry. No pitch is read, since the
    // package is built from width and height alone.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        refuse(geometryText(L"kept frame without a size that a root holds", width, height));
    }
    // The package holds 25 from here: it stays valid while the buffer keeps the root.
    qcPelBuffer<q_UInt8> bound;
    bindToPackage(bound, new qc_RemotePelPackage(owner, proxy, package.detach(), width, height));
    applyView(image, driverWindow(image), bound);
    buffer = bound;
}

// For a caller that brings its own window; offset and transform still come from the driver.
void qf_applyDriverWindow(qcIDriverImage* image, const qcPelRect& window, qc_PelBuffer& buffer) {
    applyView(image, window, buffer);
}

// Like the packed conversions, but the image itself gives the address, so no description is
// needed. Without valid pels the buffer is left as it was.
void qf_poolImageToGrey8(qc_PelPackageOwner* owner, qcIDriverImage* image,
                         qcPelBuffer<q_UInt8>& buffer) {
    if (!holdsValidPels(image)) return;
    checkDriverGeometry(image, 1);
    uint64_t address = 0;
    image->table->firstPel(image, &address);
    qcPelBuffer<q_UInt8> bound;
    bindToPackage(
        bound, new qc_ModPelPackage(owner, image,
                                    reinterpret_cast<void*>(static_cast<std::uintptr_t>(address))));
    applyView(image, driverWindow(image), bound);
    buffer = std::move(bound);
}

void qf_poolImageToPackedRGB16(qc_PelPackageOwner* owner, qcIImageDescription* description,
                               qcIDriverImage* package, qcPelBuffer<qcPackedRGB16Pel>& buffer) {
    poolImageToPacked(owner, description, package, buffer);
}

void qf_poolImageToPackedRGB32(qc_PelPackageOwner* owner, qcIImageDescription* description,
                               qcIDriverImage* package, qcPelBuffer<qcPackedRGB32Pel>& buffer) {
    poolImageToPacked(owner, description, package, buffer);
}

// Bytes per pel as a fraction, because packed YUV can have a broken number of them: 4 pels in 6
// bytes make 3/2.
qs_windowScale qf_driverWindowScale(q_Int32 pixelFormat) {
    const qs_driverPelBytes bytes = qf_driverPelBytes(pixelFormat);
    return {static_cast<q_Int32>(bytes.numerator), static_cast<q_Int32>(bytes.denominator)};
}

// Makes an image over the delivered bytes, with `code` saying how to read them. `pixelFormat` goes
// in and out: the description's answer replaces it when there are valid pels. Without them the
// image is built over an unbound buffer, so the handle is not null and the caller has to ask
// isBound().
qcPtrHandle<qcAcqImage> qf_driverImageToAcqImage(qc_PelPackageOwner* owner,
                                                 qcIImageDescription* description,
                                                 qcIDriverImage* package, q_Int32 code,
                                                 q_UInt32& pixelFormat) {
    qcPelBuffer<q_UInt8> buffer;
    if (holdsValidPels(package)) {
        // Checked with a pel size of 1 because the root is one of bytes, whatever the pixel
        // format.
        checkDriverGeometry(package, 1);
        bindToPackage(buffer, new qc_ModPelPackage(owner, package, planeAddress(description, 0)));
        int32_t format = static_cast<int32_t>(pixelFormat);
        description->table->pixelFormat(description, &format);
        pixelFormat = static_cast<q_UInt32>(format);
        const qcPelRect w = driverWindow(package);
        const qs_windowScale s = qf_driverWindowScale(format);
        // In 64 bits: a scaled value beyond 32 bits lies outside every root.
        const q_Int64 x = q_Int64{w.x0()} * s.numerator / s.denominator;
        // Multiplied before it is divided, or 3/2 would shrink to 1: 640 pels become 960 bytes.
        // Only x and width are scaled, as rows count the same in pels and bytes.
        const q_Int64 width = q_Int64{w.width()} * s.numerator / s.denominator;
        if (x > kMaxSide || width > kMaxSide) throw qcPel::BadWindow();
        applyView(
            package,
            qcPelRect(static_cast<q_Int32>(x), w.y0(), static_cast<q_Int32>(width), w.height()),
            buffer);
    }
    if (pixelFormat == qeDriverPixelRange) {
        // Held by a handle across the construction, since the image is given the bare pointer.
        // `code` plays no part for range images.
        const qc3DXformHandle geometry = rangeGeometry(description);
        return qcPtrHandle<qcAcqImage>(new qcAcqImage(buffer, geometry.get()));
    }
    return qcPtrHandle<qcAcqImage>(new qcAcqImage(buffer, code));
}

// Builds three byte roots, one for each plane, that share one size and pitch. A missing package or
// one without valid pels gives an unbound buffer, not an exception.
qc3PlanePelBuffer qf_rawPackageToBuffer(qc_PelPackageOwner* owner,
                                        qcIImageDescription* description) {
    qcDriverRef<qcIDriverImage> package =
        qf_askInterface<qcIDriverImage>(description, qeIIdPelPackage);
    if (!package || !holdsValidPels(package.get())) return {};
    checkDriverGeometry(package.get(), 1);
    qcPelBuffer<q_UInt8> planes[3];
    for (q_UInt32 k = 0; k < 3; ++k) {
        // The local `package` serves only the checks and the view; the packages made here ask the
        // description for their own.
        bindToPackage(planes[k], new qc_RawPelPackage(owner, description, k));
    }
    qc3PlanePelBuffer buffer(planes);
    // Applied once to the joined buffer, not plane by plane.
    applyView(package.get(), driverWindow(package.get()), buffer);
    return buffer;
}

qcPtrHandle<qcAcqImage> qf_rawPackageToAcqImage(qc_PelPackageOwner* owner,
                                                qcIImageDescription* description) {
    // The image is made over an unbound buffer too, so a caller has to test isBound() and not just
    // the handle.
    return qcPtrHandle<qcAcqImage>(new qcAcqImage(qf_rawPackageToBuffer(owner, description)));
}
