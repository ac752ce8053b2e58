/// \file
/// The weighted sum of three 8-bit images: out = w1 a + w2 b + w3 c + offset, rounded and
/// saturated to 0 to 255, over the client region that all four images cover. An unbound
/// destination gets new storage for the region the sources share.
#pragma once

#include <cstdint>

#include <tqx/qip/qip_image.h>

/// Only mode 2 computes pels; other modes check, create and attach as mode 2 does and write
/// nothing. Statuses: 0x800003C3 an unbound source; 0x800003C2 a pel size other than one byte,
/// an image whose offsets and size leave its storage, or weights and offset so large that the
/// fixed-point sums could leave 32 bits (NaN included); 0x800006A1 a source that shares pels
/// with the destination at another position; the kernel's memory failures.
qk_Status qip_pelAdd3Weighted8(const qip_Image* source1, const qip_Image* source2,
                               const qip_Image* source3, std::int32_t mode, double weight1,
                               double weight2, double weight3, double offset,
                               qip_Image* destination);
