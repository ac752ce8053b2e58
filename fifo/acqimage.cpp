/*
 * Forwards the calls of the public image to the implementation it owns, and answers with zero,
 * false or an unbound buffer when there is none; rangeTransform throws instead. The constructors
 * obtain that implementation from the qf_make functions, chosen by buffer type. A constant table
 * describes the pel groups of the layouts, and width reads it to turn the held buffer's width into
 * pels.
 */
#include <tqx/fifo/acqimage.h>
#include <tqx/fifo/acqimage_impl.h>

namespace {

// code, name, bytes and pels of a group, significant bits, colour, width counted in bytes
constexpr qcAcqImageCodeInfo kCodes[] = {
    {qeAcqImageGrey8, L"Grey8", 1, 1, 8, false, true},
    {qeAcqImageGrey16, L"Grey16", 2, 1, 16, false, true},
    {qeAcqImagePacked16, L"Packed16", 2, 1, 6, true, false},
    {qeAcqImagePacked32, L"Packed32", 4, 1, 8, true, false},
    {qeAcqImageBayer8, L"Bayer8", 1, 1, 8, true, true},
    {qeAcqImageBayer16, L"Bayer16", 2, 1, 16, true, true},
    {qeAcqImageUYYVYY, L"UYYVYY", 6, 4, 8, true, true},
    {qeAcqImageUYVY, L"UYVY", 4, 2, 8, true, true},
    {qeAcqImageUYV, L"UYV", 3, 1, 8, true, true},
    {qeAcqImageRGB24, L"RGB24", 3, 1, 8, true, true},
    {qeAcqImageRGB48, L"RGB48", 6, 1, 16, true, true},
    {qeAcqImage3Plane, L"3Plane", 3, 1, 8, true, false},
    {qeAcqImageGrey10, L"Grey10", 2, 1, 10, false, true},
    {qeAcqImageGrey12, L"Grey12", 2, 1, 12, false, true},
    {qeAcqImageBGR24, L"BGR24", 3, 1, 8, true, true},
    {qeAcqImageGrey16BigEndian, L"Grey16BigEndian", 2, 1, 16, false, true},
    {qeAcqImageGrey14, L"Grey14", 2, 1, 14, false, true},
    // The packed grey buffers count pels: their roots hold the stream of three bytes a pair.
    {qeAcqImageGrey10Packed, L"Grey10Packed", 3, 2, 10, false, false},
    {qeAcqImageGrey12Packed, L"Grey12Packed", 3, 2, 12, false, false},
    {qeAcqImageRange16, L"Range16", 2, 1, 16, false, true},
};

}  // namespace

// Searches the table row by row and returns a pointer into it, which stays valid for the whole run
// and must not be deleted. A code without a row, such as the 0 that formatCode gives without an
// implementation, yields null, so callers test the result first.
const qcAcqImageCodeInfo* qf_acqImageCode(q_UInt32 code) noexcept {
    for (const qcAcqImageCodeInfo& row : kCodes)
        if (static_cast<q_UInt32>(row.code) == code) return &row;
    return nullptr;
}

std::span<const qcAcqImageCodeInfo> qf_acqImageCodes() noexcept {
    return kCodes;
}

qcAcqImage::~qcAcqImage() {
    // Pointers obtained from implementation() dangle from here on; deleting null does nothing.
    delete implementation_;
}

bool qcAcqImage::isBound() const {
    return implementation_ && implementation_->isBound();
}

bool qcAcqImage::isConvertibleTo(q_Int32 targetCode) const {
    return implementation_ && implementation_->isConvertibleTo(targetCode);
}

qc3PlanePelBuffer qcAcqImage::to3Plane() const {
    return implementation_ ? implementation_->to3Plane() : qc3PlanePelBuffer();
}

qcPelBuffer<qcPackedRGB16Pel> qcAcqImage::toPackedRGB16() const {
    return implementation_ ? implementation_->toPackedRGB16() : qcPelBuffer<qcPackedRGB16Pel>();
}

qcPelBuffer<qcPackedRGB32Pel> qcAcqImage::toPackedRGB32() const {
    return implementation_ ? implementation_->toPackedRGB32() : qcPelBuffer<qcPackedRGB32Pel>();
}

// If the factory throws, as it does for a code it does not know, construction fails and the
// destructor does not run.
qcAcqImage::qcAcqImage(const qcPelBuffer<q_UInt8>& pels, q_Int32 code)
    : implementation_(qf_makeAcqImage(pels, code)) {}
qcAcqImage::qcAcqImage(const qcPelBuffer<qcPackedRGB16Pel>& pels)
    : implementation_(qf_makeAcqImage(pels)) {}
qcAcqImage::qcAcqImage(const qcPelBuffer<qcPackedRGB32Pel>& pels)
    : implementation_(qf_makeAcqImage(pels)) {}
qcAcqImage::qcAcqImage(const qc3PlanePelBuffer& pels) : implementation_(qf_makeAcqImage(pels)) {}
qcAcqImage::qcAcqImage(const qcPelBuffer<q_UInt8>& pels, const qc3DXformBase* xform3D)
    : implementation_(qf_makeRangeAcqImage(pels, xform3D)) {}

qcPtrHandle<qcPelBufferRange16> qcAcqImage::rangeTransform() const {
    if (!implementation_) throw qcAcqImage::NotSupported();
    return implementation_->rangeTransform();
}

qcPelBuffer<q_UInt8> qcAcqImage::toGrey8() const {
    return implementation_ ? implementation_->toGrey8() : qcPelBuffer<q_UInt8>();
}

qcPelBuffer<q_UInt16> qcAcqImage::toGrey16() const {
    return implementation_ ? implementation_->toGrey16() : qcPelBuffer<q_UInt16>();
}

q_Int32 qcAcqImage::width() const {
    if (!implementation_) return 0;
    const q_Int32 held = implementation_->width();
    // A layout's bytes become its pels as its conversions count them (UYYVYY: 6 bytes, 4 pels).
    const qcAcqImageCodeInfo* row = qf_acqImageCode(implementation_->formatCode());
    // Codes without a row, and layouts whose buffers already count pels, such as Packed32 or
    // Grey10Packed, keep the held width.
    if (!row || !row->widthInBytes) return held;
    // Multiplying before dividing keeps whole groups exact: a UYVY row of 1280 bytes gives 1280 *
    // 2 / 4 = 640 pels, while an incomplete last group is rounded down. The product is taken in 64
    // bits because a wide row could overflow 32.
    return static_cast<q_Int32>(q_Int64{held} * row->groupPels / row->groupBytes);
}

q_Int32 qcAcqImage::height() const {
    // Groups run along a row only, so the held height needs no conversion.
    return implementation_ ? implementation_->height() : 0;
}

q_UInt32 qcAcqImage::formatCode() const {
    return implementation_ ? implementation_->formatCode() : 0;
}
