// Headers most test files include, compiled once per tree for every test program (see
// TQX_TEST_PCH in tests/CMakeLists.txt). Only what does not depend on a program's own
// definitions belongs here; a test file still includes what it uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>
