// Where the registry's file store stands, and whether it may be used there: the rules driver
// modules follow (module.h), walked once by the library's one walk of a path.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <tqx/platform/internal/path.h>
#include <tqx/platform/internal/regstore.h>
#include <tqx/platform/module.h>

namespace tqx::platform {

q_Int32 refuseStore(const std::string& path, const std::string& why) {
    registryProblem("TQX: registry store \"" + path + "\" cannot be read: " + why);
    return kRegBadStore;
}

q_Int32 placeStore(const std::string& path, StorePlace* at) {
    const std::string name = baseOf(path);
    if (name.empty() || name == "." || name == "..")
        return refuseStore(path, "it is a folder, not a regular file");
    // One walk to the store's name: every folder that holds it, its own and each that a link in
    // its place leads to, judged before the name is looked at there.
    PathWalk w;
    w.judgeLastFolders = true;
    walkPath(path, &w);
    const std::string untrusted = "its folder is not trusted: ";
    if (!w.distrust.empty()) return refuseStore(path, untrusted + w.distrust);
    if (!w.lastFolderDistrust.empty()) return refuseStore(path, untrusted + w.lastFolderDistrust);
    if (!w.atLast)
        return refuseStore(path, untrusted + "it cannot be resolved (" +
                                     std::strerror(w.error != 0 ? w.error : ENOENT) + ")");
    if (!w.object && (w.brokenLink || (w.error == ENOENT && w.lastIsLink)))
        return refuseStore(path, "it is a link that leads nowhere");
    if (!w.object && w.error != ENOENT) return refuseStore(path, std::strerror(w.error));
    // No store there yet, or something that is not a link: what it is, openStore judges.
    at->folder = OwnedFd(::openat(w.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at->folder)
        return refuseStore(path, untrusted + "it cannot be opened (" + std::strerror(errno) + ")");
    at->name = baseOf(w.path);
    return kRegOk;
}

OwnedFd openStore(const std::string& path, const StorePlace& at, q_Int32* status) {
    *status = kRegOk;
    OwnedFd fd(::openat(at.folder.get(), at.name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd && errno == ENOENT) return fd;
    const std::string why = !fd ? "it cannot be opened (" + std::string(std::strerror(errno)) + ")"
                                : openFileDistrust(fd.get());
    if (why.empty()) return fd;
    *status = refuseStore(path, why);
    return OwnedFd();
}

q_Int32 readStore(const std::string& path, int fd, bool keep, FileStore* store) {
    BadLines bad;
    std::string why;
    const Parsed parsed = parseStore(fd, keep, store, &bad, &why);
    if (parsed == Parsed::kUnread) return refuseStore(path, why);
    if (parsed == Parsed::kNoStore) return refuseStore(path, "its first line is not \"TQXREG 1\"");
    const std::string name = "TQX: registry store \"" + path + "\" ";
    for (const auto& [number, what] : bad.first)
        registryProblem(name + "line " + std::to_string(number) + " passed over: " + what +
                        "; a later write keeps it as it stands");
    if (bad.count > bad.first.size())
        registryProblem(name + "passed over " + std::to_string(bad.count - bad.first.size()) +
                        " more lines that do not parse; a later write keeps them as they stand");
    return kRegOk;
}

}  // namespace tqx::platform
