#include "platform/outfolder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_internal.h"

namespace tqx::platform {
namespace {

std::string because(const char* what, int error) {
    return std::string(what) + " (" + std::strerror(error) + ")";
}

bool fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// Makes each missing folder of `path` from the top; the reason of the last one that could not
// be made, or empty.
std::string makeFolders(const std::string& path) {
    std::string problem;
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string prefix = path.substr(0, at);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            problem = because(("the folder " + prefix + " cannot be made").c_str(), errno);
        if (at == std::string::npos) return problem;
    }
}

// The folder `name` of `above`, opened without following a link unless the link is root's or
// this process's user's; -1 with the reason.
int openOwnFolder(int above, const std::string& name, std::string* why) {
    int fd = ::openat(above, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    const int error = errno;
    struct stat st;
    if (::fstatat(above, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        fail(why, because("it cannot be opened as a folder", error));
        return -1;
    }
    // The link itself, held so that the one judged is the one read.
    const int link = ::openat(above, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    char target[PATH_MAX];
    ssize_t length = -1;
    if (link >= 0 && ::fstat(link, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
            ::close(link);
            fail(why, "it is a link that another user owns (uid " + std::to_string(st.st_uid) +
                          "), which would lead the files wherever that user points it");
            return -1;
        }
        length = ::readlinkat(link, "", target, sizeof target - 1);
    }
    const int readError = errno;
    if (link >= 0) ::close(link);
    if (length < 0) {
        fail(why, because("its link cannot be read", readError));
        return -1;
    }
    target[length] = '\0';
    // A relative target is relative to the folder that holds the link.
    fd = ::openat(above, target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(why, because("the folder its link leads to cannot be opened", errno));
    return fd;
}

}  // namespace

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFolder::open(const std::string& path, std::string* why) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (path.empty()) return fail(why, "no folder is named");
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == "/") {
        fd_ = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd_ >= 0 || fail(why, because("it cannot be opened", errno));
    }
    const std::size_t slash = folder.rfind('/');
    const std::string above =
        slash == std::string::npos ? "." : folder.substr(0, slash ? slash : 1);
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    const std::string problem = above == "." || above == "/" ? "" : makeFolders(above);
    const int aboveFd = ::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (aboveFd < 0) {
        return fail(why, problem.empty()
                             ? because(("the folder " + above + " cannot be opened").c_str(), errno)
                             : problem);
    }
    if (name == "." || name == "..") {
        fd_ = ::openat(aboveFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) fail(why, because("it cannot be opened", errno));
    } else if (::mkdirat(aboveFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
        fail(why, because("it cannot be made", errno));
    } else {
        fd_ = openOwnFolder(aboveFd, name, why);
    }
    ::close(aboveFd);
    return fd_ >= 0;
}

WholeFile::~WholeFile() {
    drop();
}

bool WholeFile::create(const OutputFolder& folder, const std::string& name, std::string* why) {
    drop();
    if (folder.descriptor() < 0) return fail(why, "its folder is not open");
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return fail(why, "it is no file name");
    // A hidden name of its own beside the final one, 0666 less the umask as any new file.
    std::string temporary;
    const int fd = createTemporaryIn(folder.descriptor(), "." + name + ".", 0666, &temporary);
    if (fd < 0)
        return fail(why, errno == EEXIST ? "no temporary name beside it was free"
                                         : because("it cannot be made", errno));
    folder_ = folder.descriptor();
    fd_ = fd;
    name_ = name;
    temporary_ = temporary;
    return true;
}

bool WholeFile::write(std::string_view bytes, std::string* why) {
    if (fd_ < 0) return fail(why, "it is not open");
    return writeAllTo(fd_, bytes) || fail(why, because("it cannot be written", errno));
}

bool WholeFile::commit(std::string* why) {
    if (fd_ < 0) return fail(why, "it is not open");
    const int fd = fd_;
    fd_ = -1;
    bool ok = ::close(fd) == 0 || fail(why, because("it cannot be written", errno));
    ok = ok && (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) == 0 ||
                fail(why, because("it cannot take its name", errno)));
    if (ok) temporary_.clear();
    drop();
    return ok;
}

void WholeFile::drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
}

}  // namespace tqx::platform
