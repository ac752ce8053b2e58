// Writes twice to a standard error that cannot take the text, as argv[1] sets it up: "readonly"
// (the read end of a pipe in its place) or "stalled" (a full pipe nobody reads). Prints how each
// write ended on standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <tqx/platform/stdstream.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int ends[2];
    if (::pipe(ends) != 0) return 3;
    if (std::strcmp(argv[1], "readonly") == 0) {
        if (::dup2(ends[0], 2) != 2) return 3;
    } else {
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        static const char kBlock[4096] = {};
        while (::write(ends[1], kBlock, sizeof kBlock) > 0) {
        }
        while (::write(ends[1], kBlock, 1) > 0) {
        }
        ::fcntl(ends[1], F_SETFL, 0);
        if (::dup2(ends[1], 2) != 2) return 3;
    }
    for (int i = 0; i < 2; ++i) {
        const bool ok = tqx::platform::writeStandardError("a line for standard error\n");
        const int error = errno;
        std::printf("%s%s", i ? " " : "",
                    ok                ? "taken"
                    : error == EBADF  ? "EBADF"
                    : error == EAGAIN ? "EAGAIN"
                                      : "other");
    }
    std::printf("\n");
    return 0;
}
