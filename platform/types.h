/// \file
/// Fixed-width basic types. Every record and every wire uses these: `long` is 32 bits on the
/// platform whose data formats the library speaks, and 64 bits here.
#pragma once

#include <cstdint>

using q_Int8 = std::int8_t;
using q_UInt8 = std::uint8_t;
using q_Int16 = std::int16_t;
using q_UInt16 = std::uint16_t;
using q_Int32 = std::int32_t;
using q_UInt32 = std::uint32_t;
using q_Int64 = std::int64_t;
using q_UInt64 = std::uint64_t;
using q_Float32 = float;
using q_Float64 = double;
