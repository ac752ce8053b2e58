#include "std/startup/startup.h"

#include <array>

namespace tqx::startup {
namespace {

struct Row {
    const char* name;
    void (*init)();
};

// One row per unit, in start-up order. Units declare their initialisation function here.
constexpr std::array<Row, 0> kRows{};

std::array<const char*, kRows.size() + 1> gRan{};
int gRanCount = 0;

struct StartUp {
    StartUp() {
        for (const Row& row : kRows) {
            row.init();
            gRan[gRanCount++] = row.name;
        }
    }
};
const StartUp gStartUp;

}  // namespace

const char* const* ranRows(int* count) {
    *count = gRanCount;
    return gRan.data();
}

}  // namespace tqx::startup
