/* The colour scene the simulated driver delivers in its colour layouts, so that a person sees
 * colour bars and tests predict every colour: eight vertical bars of full channels (white,
 * yellow, cyan, green, magenta, red, blue, black), the bottom quarter of the rows in reverse
 * order, and the bars one place further to the left on every frame.
 *   bar = floor(8 x / width), reversed (7 - bar) for y >= height - height / 4, then
 *   (bar + frame) mod 8; red where bit 1 of the bar is clear, green below bar 4, blue on even
 *   bars.
 * x and y count from the image's top-left pel, frame from 0 per FIFO. */
#ifndef TQX_DRIVERS_SIM_SCENE_H
#define TQX_DRIVERS_SIM_SCENE_H

#include <stdint.h>

static inline uint32_t tqxSimSceneBar(uint32_t x, uint32_t y, uint32_t frame, uint32_t width,
                                      uint32_t height) {
    uint32_t bar = width ? (uint32_t)((uint64_t)x * 8u / width) : 0u;
    if (y >= height - height / 4u) bar = 7u - bar;
    return (bar + frame) % 8u;
}

/* The red, green and blue bytes (each 0 or 255) of pel (x, y). */
static inline void tqxSimSceneRgb(uint32_t x, uint32_t y, uint32_t frame, uint32_t width,
                                  uint32_t height, uint8_t rgb[3]) {
    const uint32_t bar = tqxSimSceneBar(x, y, frame, width, height);
    rgb[0] = (bar & 2u) == 0 ? 255 : 0;
    rgb[1] = bar < 4u ? 255 : 0;
    rgb[2] = (bar & 1u) == 0 ? 255 : 0;
}

#endif
