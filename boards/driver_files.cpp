// The file and debugging-channel calls a driver makes for files of its own, over the platform
// layer's trust rules: the rules that keep the library's own files are the driver's too.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <tqx/boards/driver_interface.h>
#include <tqx/platform/internal/file.h>
#include <tqx/platform/internal/signal.h>
#include <tqx/platform/module.h>
#include <tqx/std/console/constream.h>
#include <tqx/std/wtext.h>

namespace plat = tqx::platform;

namespace {

void giveReason(const std::string& reason, char* why, size_t whySize) {
    if (!why || whySize == 0) return;
    const std::size_t n = std::min(reason.size(), whySize - 1);
    std::memcpy(why, reason.data(), n);
    why[n] = '\0';
}

}  // namespace

extern "C" {

int64_t qf_driverReadTrustedFile(const char* path, void* buffer, size_t size, int32_t* refused,
                                 char* why, size_t whySize) {
    try {
        std::vector<unsigned char> bytes;
        std::string reason;
        bool turnedAway = false;
        const bool read = path && (buffer || size == 0) &&
                          plat::readTrustedFile(path, size, &bytes, &reason, &turnedAway);
        if (!path) reason = "no file named";
        if (refused) *refused = turnedAway ? 1 : 0;
        if (!read) {
            giveReason(reason, why, whySize);
            return -1;
        }
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        return static_cast<int64_t>(bytes.size());
    } catch (...) {  // no exception crosses into a driver
        if (refused) *refused = 0;
        giveReason("no memory to read it", why, whySize);
        return -1;
    }
}

int32_t qf_driverOpenAppendFile(const char* path, char* why, size_t whySize) {
    try {
        std::string reason = "no file named";
        // The driver owns what it is given.
        const int fd = path ? plat::openTrustedAppendFile(path, &reason).release() : -1;
        if (fd < 0) giveReason(reason, why, whySize);
        return fd;
    } catch (...) {
        giveReason("no memory to open it", why, whySize);
        return -1;
    }
}

int32_t qf_driverAppendLine(int32_t file, const char* line, char* why, size_t whySize) {
    try {
        if (!line) {
            giveReason("no line given", why, whySize);
            return 0;
        }
        bool written;
        int error;
        {
            plat::HeldSignal held(SIGXFSZ);
            // The driver's own lock keeps its lines whole; nothing is allocated, as a driver
            // logs on every frame.
            written = plat::writeAllTo(file, line) && plat::writeAllTo(file, "\n");
            error = errno;
            if (!written && error == EFBIG) held.takeBack();
        }
        if (!written)
            giveReason(std::string("it cannot be written (") + std::strerror(error) + ")", why,
                       whySize);
        return written ? 1 : 0;
    } catch (...) {
        giveReason("no memory to write it", why, whySize);
        return 0;
    }
}

void qf_driverDebugLine(const char* line) {
    if (!line) return;
    try {
        qf_conDebugWrite(qf_systemTextToWide(line) + L"\n");
    } catch (...) {
    }
}

}  // extern "C"
