/* The pel pattern the simulated driver delivers, so that tests predict every pel:
 *   (x + 2 * y + 16 * frame + 64 * board) mod 2^bits
 * x and y count from the image's top-left pel, frame from 0 per FIFO, board is the board's index
 * within the module, and bits is the format's bits per pel (1 to 32). */
#ifndef TQX_DRIVERS_SIM_PATTERN_H
#define TQX_DRIVERS_SIM_PATTERN_H

#include <stdint.h>

static inline uint32_t tqxSimPel(uint32_t x, uint32_t y, uint32_t frame, uint32_t board,
                                 uint32_t bits) {
    const uint64_t value =
        (uint64_t)x + 2u * (uint64_t)y + 16u * (uint64_t)frame + 64u * (uint64_t)board;
    return bits >= 32 ? (uint32_t)value : (uint32_t)(value & ((UINT64_C(1) << bits) - 1u));
}

/* The range values of the range format (pixel format 19): 0, "no value", where x and y are both
 * multiples of 4; elsewhere 1 + (x + 2 * y + 16 * frame + 64 * board) mod 65535, never 0. */
static inline uint16_t tqxSimRange(uint32_t x, uint32_t y, uint32_t frame, uint32_t board) {
    if (x % 4u == 0 && y % 4u == 0) return 0;
    const uint64_t value =
        (uint64_t)x + 2u * (uint64_t)y + 16u * (uint64_t)frame + 64u * (uint64_t)board;
    return (uint16_t)(1u + value % 65535u);
}

#endif
