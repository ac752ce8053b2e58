// Counts the boards, then constructs a board module: prints the code of what that throws.
#include <cstdio>

#include <tqx/boards/board.h>

int main() {
    std::printf("count %u\n", qcBoard::count());
    try {
        qc_BoardModule late;
        std::printf("no exception\n");
    } catch (const qcException& e) {
        std::printf("code 0x%08X\n", e.code());
    }
    return 0;
}
