// A loadable module for the library-loading tests.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" int tqx_test_module_marker() {
    return 7;
}

namespace {

// Its code ran: when TQX_TEST_MODULE_MARK names a file, the module's constructor adds a line
// to it, so a test sees that a module it meant to refuse was loaded all the same.
__attribute__((constructor)) void leaveMark() {
    const char* file = ::getenv("TQX_TEST_MODULE_MARK");
    if (file == nullptr) return;
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::write(fd, "ran\n", 4) != 4) ::_exit(91);
    ::close(fd);
}

}  // namespace
