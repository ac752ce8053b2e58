// What the image routines share about image records beyond the public operations.
#pragma once

#include <cstdint>

#include <tqx/qip/qip_image.h>

namespace tqx::qip {

// The storage an image record is bound to, or null.
const qip_ImageStorage* storageOf(const qip_Image* image);

// The record is a plain value that a caller may have set to anything: true when its size and
// storage offsets lie inside storage of `bytesPerPel`-byte pels that holds its pels, so that
// every pel of it may be addressed.
bool insideStorage(const qip_Image* image, std::int32_t bytesPerPel);

}  // namespace tqx::qip
