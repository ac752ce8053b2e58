// The row kernel of the marker mask on each code path; the portable path is the reference and
// the vectorised paths give exactly its bytes.
#pragma once

#include <cstdint>

#include <tqx/kernel/internal/qk_vector.h>

namespace tqx::qip {

// mask byte = 0 where the 16-bit pel equals the marker, 255 elsewhere. Strides are bytes.
void maskFromMarkerRows(kernel::VectorPath path, const std::uint8_t* source,
                        std::int64_t sourceStride, std::uint8_t* mask, std::int64_t maskStride,
                        std::int32_t width, std::int32_t height, std::uint16_t marker);

}  // namespace tqx::qip
