/// \file
/// The library's fixed-width basic types; the platform layer owns them, since it speaks the same
/// records.
#pragma once

#include <tqx/platform/types.h>
