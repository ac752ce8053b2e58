/// \file
/// The colour conversions of acquired images, over the pel buffer an image holds: Bayer mosaics,
/// packed YUV, interleaved 8- and 16-bit RGB, packed 5-6-5 and 32-bit pels and three planes into
/// the library's pel-buffer types. Each makes new buffers (alignment 32) with the source's client
/// transform and the offset its layout gives, and hands whole rows to one image-processing call,
/// whose failing status is raised. The acquired-image classes add their width checks and guards.
///
/// The Bayer phase counts from the window's first pel (green, red to its right, blue below).
#pragma once

#include <tqx/pelbuf/pelbuffer.h>
#include <tqx/pelbuf/threeplane.h>

/// Bayer8: results over the source window's rectangle (the source's offset).
qcPelBuffer<q_UInt8> qf_bayer8ToGrey8(const qcPelBuffer<q_UInt8>& source);
qc3PlanePelBuffer qf_bayer8To3Plane(const qcPelBuffer<q_UInt8>& source);

/// Packed YUV rows of the window's width in bytes: U Y Y V Y Y, U Y V Y or U Y V.
enum class qe_yuvLayout { uyyvyy, uyvy, uyv };
/// Pels per row of a layout's results.
q_Int32 qf_yuvPelsPerRow(qe_yuvLayout layout, q_Int32 widthInBytes);
/// Grey keeps the source's offset (U Y V Y halves its x); planes are at (0, 0) (U Y V Y: the
/// source's offset with x halved).
qcPelBuffer<q_UInt8> qf_yuvToGrey8(const qcPelBuffer<q_UInt8>& source, qe_yuvLayout layout);
qc3PlanePelBuffer qf_yuvTo3Plane(const qcPelBuffer<q_UInt8>& source, qe_yuvLayout layout);

/// Bytes R, G, B (or B, G, R) per pel: planes at the source's offset (B, G, R: at (0, 0)).
qc3PlanePelBuffer qf_rgb24To3Plane(const qcPelBuffer<q_UInt8>& source, bool bgr);

/// Three little-endian 16-bit values R, G, B per pel; grey = G 0.587 + R 0.299, then + B 0.114,
/// truncated. Grey results at the source's offset, planes (the high bytes) at (0, 0).
qcPelBuffer<q_UInt16> qf_rgb48ToGrey16(const qcPelBuffer<q_UInt8>& source);
qcPelBuffer<q_UInt8> qf_rgb48ToGrey8(const qcPelBuffer<q_UInt8>& source);
qc3PlanePelBuffer qf_rgb48To3Plane(const qcPelBuffer<q_UInt8>& source);

/// 5-6-5 pels: grey (r + 2 g + b) >> 2 of the expanded channels; planes red, green, blue. Both
/// over the source window's rectangle.
qcPelBuffer<q_UInt8> qf_packed16ToGrey8(const qcPelBuffer<qcPackedRGB16Pel>& source);
qc3PlanePelBuffer qf_unpackRGB16ToPlanes(const qcPelBuffer<qcPackedRGB16Pel>& source);

/// 32-bit pels: weighted grey (0.299, 0.587, 0.114) at the source's offset, planes at (0, 0).
qcPelBuffer<q_UInt8> qf_packed32ToGrey8(const qcPelBuffer<qcPackedRGB32Pel>& source);
qc3PlanePelBuffer qf_packed32To3Plane(const qcPelBuffer<qcPackedRGB32Pel>& source);

/// Three planes: the rounded weighted sum (0.299, 0.587, 0.114) at the source's offset, and the
/// planes packed into new 5-6-5 or 32-bit buffers (fourth byte 0) over the red plane's window.
qcPelBuffer<q_UInt8> qf_threePlaneToGrey8(const qc3PlanePelBuffer& source);
qcPelBuffer<qcPackedRGB16Pel> qf_threePlaneToPacked16(const qc3PlanePelBuffer& source);
qcPelBuffer<qcPackedRGB32Pel> qf_threePlaneToPacked32(const qc3PlanePelBuffer& source);
