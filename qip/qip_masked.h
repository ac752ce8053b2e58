/// \file
/// The masked 16-bit image: a 16-bit image of range or depth values that shares its source's
/// storage, an 8-bit validity mask of its own (0 where a pel is the "no value" marker, 255
/// elsewhere) and a counted handle to a transform object. Also the forwarding entry points of the
/// image operations and two small free routines.
#pragma once

#include <cstdint>

#include <tqx/kernel/qk_object.h>
#include <tqx/qip/qip_image.h>
#include <tqx/qip/qip_status.h>

/// Value record owned by its holder; one record type serves read and written images.
struct qip_MaskedImage16 {
    qip_Image image;      ///< 16-bit pels, the source's storage
    qip_Image mask;       ///< 8-bit pels, storage of its own
    qk_Handle transform;  ///< a numeric transform object, or empty
};

/// image = a copy of the source, mask from the marker, transform = a copy of *transform (empty
/// when transform is null). On a failure the record is left released.
qk_Status qip_maskedImage16Init(qip_MaskedImage16* masked, const qip_Image* source,
                                std::uint16_t marker, const qk_Handle* transform);
/// The source must be bound (else 0x800003C3) and hold 2-byte pels inside its storage. The mask's
/// old fields are overwritten, not released: it gets new storage of the source's size with the
/// source's origin and offsets 0; mask pel = 0 where the source pel equals the marker, else 255.
qk_Status qip_maskFromMarker16(qip_Image* mask, const qip_Image* source, std::uint16_t marker);
/// Releases the image, the mask, then the transform; returns the last release's status.
qk_Status qip_maskedImage16Release(qip_MaskedImage16* masked);
/// Empty images and transform: a record that releases nothing.
qk_Status qip_maskedImage16InitEmpty(qip_MaskedImage16* masked);
/// Image, mask, transform in this order, up to the first failure.
qk_Status qip_maskedImage16Copy(qip_MaskedImage16* destination, const qip_MaskedImage16* source);
/// A new record sharing source's images and transform, as qip_maskedImage16Copy shares them.
qk_Status qip_maskedImage16InitCopy(qip_MaskedImage16* masked, const qip_MaskedImage16* source);

/// Forwarding entry points of the image operations.
qk_Status qip_imageInitEntry(qip_Image* image);
/// qip_imageRelease.
qk_Status qip_imageReleaseEntry(qip_Image* image);
/// qip_imageCopy.
qk_Status qip_imageCopyEntry(qip_Image* destination, const qip_Image* source);

/// Two byte histograms: with an odd count the first byte goes to counts0, then the bytes in
/// pairs, the first of each pair to counts0 and the second to counts1. Only the low 31 bits of
/// count are used. Returns the last byte counted in counts0 (0 when none was).
std::int32_t qip_countBytes2(std::uint32_t counts0[256], std::uint32_t counts1[256],
                             const std::uint8_t* bytes, std::uint32_t count);
/// x rounded to an integer in the current rounding mode; NaN and magnitudes of 2^53 - 1 or more
/// come back unchanged.
double qip_roundToInteger(double x);
