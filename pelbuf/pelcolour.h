/// \file
/// Colour conversions of pel buffers: three 8-bit planes (red, green, blue) packed into 5-6-5 or
/// 32-bit colour pels, 32-bit colour pels split into planes, and weighted into 8-bit grey. Each
/// function checks its buffers, makes its output when needed and runs a row loop; the hot loops
/// have vectorised forms chosen from the processor record, each giving the per-pel form's pels.
///
/// Channels of a 32-bit colour pel: 0 red (byte 2), 1 green (byte 1), 2 blue (byte 0), 3 alpha
/// (byte 3). Row functions take source pitches in pels and destination pitches in bytes.
#pragma once

#include <tqx/pelbuf/pelbuffer.h>

/// The planes must be bound with equal image windows (qcPelFunc::BadParams). An `out` whose
/// image window differs from red's becomes a new buffer over that window (alignment 32) with
/// red's client transform; one whose window matches keeps its root and client transform.
void qf_packRGB16FromPlanes(const qcPelBuffer<q_UInt8>& red, const qcPelBuffer<q_UInt8>& green,
                            const qcPelBuffer<q_UInt8>& blue, qcPelBuffer<qcPackedRGB16Pel>& out);
void qf_packRGB32FromPlanes(const qcPelBuffer<q_UInt8>& red, const qcPelBuffer<q_UInt8>& green,
                            const qcPelBuffer<q_UInt8>& blue, qcPelBuffer<qcPackedRGB32Pel>& out,
                            q_UInt8 alpha);

/// Each given target (null: not wanted) must be bound with the source window's size and all must
/// share one row pitch (qcPel::UnboundWindow, qcPel::BadWindow); each takes the source's client
/// transform, its window and offset unchanged.
void qf_unpackRGB32ToPlanes(const qcPelBuffer_const<qcPackedRGB32Pel>& source,
                            qcPelBuffer<q_UInt8>* red, qcPelBuffer<q_UInt8>* green,
                            qcPelBuffer<q_UInt8>* blue);

/// grey = red R + green G + blue B + offset, rounded and saturated, over the intersection of the
/// two image windows (none: nothing written). An unbound `out` becomes a buffer of the source's
/// window. Weights exactly (1, 0, 0), (0, 1, 0) or (0, 0, 1) copy that channel (the offset is not
/// applied). Otherwise the weights work in fixed point with 14 - n fraction bits, n the halvings
/// that bring the largest |weight| below 1: more than 14, a weight or offset that is not finite,
/// or an offset that does not fit 32 bits at that scale raise qcPelFunc::BadParams.
void qf_weightedRGB32ToGrey(const qcPelBuffer_const<qcPackedRGB32Pel>& source, double red,
                            double green, double blue, qcPelBuffer<q_UInt8>& out);
void qf_weightedRGB32ToGreyOffset(const qcPelBuffer_const<qcPackedRGB32Pel>& source, double red,
                                  double green, double blue, double offset,
                                  qcPelBuffer<q_UInt8>& out);

/// The row loops. Weights and offset are scaled by 2^shift and rounded half away from zero on
/// both forms; the fast form runs when the capability word allows it, the weights and offset are
/// non-negative with a sum of at most 256 and the width is even and at least 4.
void qf_weightedGrey(const qcPackedRGB32Pel* source, q_UInt8* destination, q_Int32 width,
                     q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch, double red,
                     double green, double blue, double offset, q_Int32 shift);
void qf_weightedGreyScalar(const qcPackedRGB32Pel* source, q_UInt8* destination, q_Int32 width,
                           q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch,
                           double red, double green, double blue, double offset, q_Int32 shift);
void qf_weightedGreyFast(const qcPackedRGB32Pel* source, q_UInt8* destination, q_Int32 width,
                         q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch, double red,
                         double green, double blue, double offset, q_Int32 shift);
void qf_extractChannel(const qcPackedRGB32Pel* source, q_UInt8* destination, q_Int32 width,
                       q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch,
                       q_Int32 channel);
void qf_extractChannelFast(const qcPackedRGB32Pel* source, q_UInt8* destination, q_Int32 width,
                           q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch,
                           q_Int32 channel);
void qf_splitRGB32(const qcPackedRGB32Pel* source, q_UInt8* red, q_UInt8* green, q_UInt8* blue,
                   q_Int32 width, q_Int32 height, q_Int32 sourcePitch, q_Int32 destinationPitch);
void qf_splitRGB32Fast(const qcPackedRGB32Pel* source, q_UInt8* red, q_UInt8* green, q_UInt8* blue,
                       q_Int32 width, q_Int32 height, q_Int32 sourcePitch,
                       q_Int32 destinationPitch);

/// Vector row kernels of the packing: width a multiple of 4, pels as the per-pel forms give them.
void qf_packRGB16RowSimd(const q_UInt8* red, const q_UInt8* green, const q_UInt8* blue,
                         qcPackedRGB16Pel* out, q_UInt32 redBlueMask, q_UInt32 greenMask,
                         q_Int32 width);
void qf_packRGB32RowSimd(const q_UInt8* red, const q_UInt8* green, const q_UInt8* blue,
                         q_UInt32 alpha4, qcPackedRGB32Pel* out, q_Int32 width);
/// Brings a row of `bytes` bytes towards the cache: touches its last byte when the row crosses a
/// page, then prefetches its 32-byte lines. Never reads outside the row.
void qf_prefetchRow(const void* row, q_Int32 bytes);

/// Path choice: packing on the kernel's vector choice, when it is not the portable path;
/// extraction, split and grey when the capability word carries its vector flag (computed once).
bool qf_simdPackUsable();
bool qf_fastKernelsEnabled();
void qf_initFastKernelFlags();
