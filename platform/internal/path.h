// Path pieces and the one walk of a path under the trust rules (module.h), shared by the module
// loader, the registry's file store and the output folders of programs.
#pragma once

#include <sys/stat.h>

#include <string>

#include <tqx/platform/internal/file.h>
#include <tqx/platform/ownedfd.h>

namespace tqx::platform {

// The most links one path may pass through, as the system allows.
inline constexpr int kMaxLinks = 40;

// The folder of a path: "." for a bare name, "/" for a name in the root.
inline std::string folderOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

// The last name of a path.
inline std::string baseOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// A path followed one name at a time from the root (or the working folder), as the system
// follows it, each name opened without following a link, so that what is judged is what was
// reached. A link on the way is followed only where it counts (module.h). The descriptors are
// O_PATH: they open nothing for reading, so a pipe or a device on the way is never waited on.
struct PathWalk {
    // What the walk is asked to do.
    // When not 0, a missing folder on the way is made, of this mode, in a folder only that no
    // other user may rename it in (else the walk stops with `distrust` saying so).
    mode_t make = 0;
    // When set, each folder that holds the path's last name, and each that a link in that place
    // leads to, must be trusted (chainDistrust) before the name is looked at there.
    bool judgeLastFolders = false;

    // What it found.
    OwnedFd folder;           // the folder that holds the last name
    OwnedFd object;           // what the path names (never a link); none when it is not there
    std::string path;         // its path, links resolved
    int error = 0;            // why the walk stopped short of the end, when it did
    bool atLast = false;      // it stopped on the path's last name, not on a folder on the way
    bool lastIsLink = false;  // the path's own last name is a link (followed)
    bool brokenLink = false;  // a link could not be read, or one too many was met
    std::string distrust;     // a link on the way that another user could switch, or the
                              // folder that was not made in a folder they may change
    WalkRefusal refusal;      // the same link, piece by piece
    std::string lastFolderDistrust;  // with judgeLastFolders: why a last name's folder is not
                                     // trusted
    std::string unmade;              // the folder that could not be made, when one could not
};

void walkPath(const std::string& path, PathWalk* w);

// Why a folder a walk reached is not trusted (see folderDistrust), judged by what the descriptor
// is and by the folders above it, each reached from the one below; empty when it is.
std::string chainDistrust(int folder, const std::string& path);

// The same for the folders above it only: the folder itself is the caller's to judge (an output
// folder may be one that others may write, when it has the sticky bit).
std::string aboveDistrust(int folder, const std::string& path);

}  // namespace tqx::platform
