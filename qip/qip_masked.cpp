/*
 * Builds, copies and releases records that pair a 16-bit image with a byte mask and a transform
 * handle. Building shares the source image first, then derives the mask from the marker, then
 * copies the handle; a failure at any of these steps undoes the earlier ones and leaves an empty
 * record. Copying expects an initialised destination, so the copy that makes a new record empties
 * it first. Two free routines, a paired byte histogram and a rounding helper, share no state with
 * the records.
 */
#include <cmath>

#include <tqx/qip/internal/qip_image.h>
#include <tqx/qip/internal/qip_kernels.h>
#include <tqx/qip/internal/qip_mask.h>
#include <tqx/qip/qip_masked.h>

namespace {

// Overwrites without releasing, so the record must be new or already released; otherwise its
// references are lost.
void clear(qip_MaskedImage16* masked) {
    qip_imageInit(&masked->image);
    qip_imageInit(&masked->mask);
    masked->transform = nullptr;
}

}  // namespace

qk_Status qip_maskFromMarker16(qip_Image* mask, const qip_Image* source, std::uint16_t marker) {
    if (mask == nullptr || source == nullptr) return qip_kBadImageArgument;
    if (tqx::qip::storageOf(source) == nullptr) return qip_kUnboundImage;
    // Its size and offsets must lie inside 2-byte storage before any pel of it is read.
    if (!tqx::qip::insideStorage(source, 2)) return qip_kBadImageArgument;
    qk_Status s = qip_imageCreate(mask, 1, source->width, source->height);
    if (qk_failed(s)) return s;
    mask->originX = source->originX;
    mask->originY = source->originY;
    qip_ImageView in, out;
    s = qip_imageGetView(&in, source);
    if (qk_succeeded(s)) s = qip_imageGetView(&out, mask);
    // The mask was created above and is not yet of use to the caller, so it is given back here.
    if (qk_failed(s)) {
        qip_imageRelease(mask);
        return s;
    }
    // The source stride counts pels and is doubled into bytes, in 64 bits; a mask pel is one byte,
    // so its stride passes unchanged.
    tqx::qip::maskFromMarkerRows(
        tqx::qip::vectorPath(), static_cast<const std::uint8_t*>(in.pelAddress),
        std::int64_t{in.stride} * 2, static_cast<std::uint8_t*>(out.pelAddress), out.stride,
        source->width, source->height, marker);
    return qip_kOk;
}

qk_Status qip_maskedImage16Init(qip_MaskedImage16* masked, const qip_Image* source,
                                std::uint16_t marker, const qk_Handle* transform) {
    if (masked == nullptr) return qip_kBadImageArgument;
    clear(masked);
    if (source == nullptr) return qip_kBadImageArgument;
    qk_Status s = qip_imageInitCopy(&masked->image, source);
    if (qk_succeeded(s)) {
        s = qip_maskFromMarker16(&masked->mask, source, marker);
        // The failed call may have left the mask's fields in part written; emptying them gives the
        // shared cleanup below a valid image to release.
        if (qk_failed(s)) qip_imageInit(&masked->mask);
    }
    if (qk_succeeded(s) && transform != nullptr)
        s = qk_handleInitCopy(&masked->transform, transform);
    if (qk_failed(s)) {
        qip_imageRelease(&masked->image);
        qip_imageRelease(&masked->mask);
        clear(masked);
    }
    return s;
}

qk_Status qip_maskedImage16Release(qip_MaskedImage16* masked) {
    if (masked == nullptr) return qip_kBadImageArgument;
    qip_imageRelease(&masked->image);
    qip_imageRelease(&masked->mask);
    return qk_handleRelease(&masked->transform);
}

qk_Status qip_maskedImage16InitEmpty(qip_MaskedImage16* masked) {
    if (masked == nullptr) return qip_kBadImageArgument;
    clear(masked);
    return qip_kOk;
}

qk_Status qip_maskedImage16Copy(qip_MaskedImage16* destination, const qip_MaskedImage16* source) {
    if (destination == nullptr || source == nullptr) return qip_kBadImageArgument;
    if (destination == source) return qip_kOk;
    // A failure part way is not rolled back: a new image can stand beside the old mask and
    // transform.
    qk_Status s = qip_imageCopy(&destination->image, &source->image);
    if (qk_succeeded(s)) s = qip_imageCopy(&destination->mask, &source->mask);
    if (qk_succeeded(s)) s = qk_handleCopy(&destination->transform, &source->transform);
    return s;
}

qk_Status qip_maskedImage16InitCopy(qip_MaskedImage16* masked, const qip_MaskedImage16* source) {
    qk_Status s = qip_maskedImage16InitEmpty(masked);
    if (qk_failed(s)) return s;
    s = qip_maskedImage16Copy(masked, source);
    if (qk_failed(s)) qip_maskedImage16Release(masked);
    return s;
}

qk_Status qip_imageInitEntry(qip_Image* image) {
    return qip_imageInit(image);
}

qk_Status qip_imageReleaseEntry(qip_Image* image) {
    return qip_imageRelease(image);
}

qk_Status qip_imageCopyEntry(qip_Image* destination, const qip_Image* source) {
    return qip_imageCopy(destination, source);
}

std::int32_t qip_countBytes2(std::uint32_t counts0[256], std::uint32_t counts1[256],
                             const std::uint8_t* bytes, std::uint32_t count) {
    std::uint32_t n = count & 0x7FFFFFFFu;
    if (counts0 == nullptr || counts1 == nullptr || bytes == nullptr) return 0;
    std::int32_t last = 0;
    // Taking the odd byte first leaves an even n, so the loop ends exactly at 0. Bytes 7, 8, 9
    // count 7 and 8 in counts0 and 9 in counts1, and 8 is returned. The tables are added to, not
    // cleared.
    if (n & 1u) {
        last = *bytes++;
        ++counts0[last];
        --n;
    }
    for (; n != 0; n -= 2, bytes += 2) {
        last = bytes[0];
        ++counts0[last];
        ++counts1[bytes[1]];
    }
    return last;
}

double qip_roundToInteger(double x) {
    // 2^53 - 1 and beyond are integers already (or too coarse to round); NaN fails the test.
    if (!(std::fabs(x) < 9007199254740991.0)) return x;
    // In the default mode ties go to even: 2.5 gives 2 and 3.5 gives 4.
    return std::nearbyint(x);
}
