// The colour layouts of the simulated driver: the scene of scene.h written in each pixel format
// the library takes as colour (packed 32-bit and 5-6-5, three planes, U Y V Y, a Bayer mosaic,
// U Y Y V Y Y, U Y V, R G B and B G R).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tqxsim {

// The colour driver pixel formats: packed RGB 32 to packed RGB 16, and B G R.
bool isSceneFormat(int32_t format);

// Writes `rows` rows of the scene of `frame` in `format`, each `pitch` bytes apart, for an image
// of `width` x `rows` pels. A three-plane frame (format 2) is written one plane at a time: 0 red,
// 1 green, 2 blue.
void fillScene(int32_t format, uint8_t* dst, uint32_t width, uint32_t rows, std::size_t pitch,
               uint32_t frame, uint32_t plane);

}  // namespace tqxsim
