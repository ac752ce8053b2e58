// File pieces shared by the registry's file store and the output folders of programs: a file of
// a new name made in a folder held open, a write that takes everything or fails, and the opening
// of an output folder by the trust rules' walk (internal/path.h), which also makes its folders.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tqx/platform/ownedfd.h>

namespace tqx::platform {

// "<prefix>" followed by six random letters (digits and ASCII letters), a name no file of the
// folder is likely to have.
std::string temporaryName(const std::string& prefix);

// The name of a file beside the file `name` in the folder `folder` names: "<before><name><after>"
// and `room` more characters, or, where that would pass the longest name the folder takes,
// `name` cut short and marked with a hash of it whole, so that it stays the name of that file's
// companion only (two long names may be cut to the same start).
std::string besideName(int folder, const std::string& before, const std::string& name,
                       const std::string& after, std::size_t room = 0);

// Makes a new file "<prefix>" followed by six random letters in the folder `folder` names, as
// mkstemp does there: write-only, never through a link nor over a file that was there (O_CREAT |
// O_EXCL | O_NOFOLLOW), closed on exec, of `mode` less the umask. The descriptor with its name in
// `name`, or none with errno (EEXIST when no name tried was free).
OwnedFd createTemporaryIn(int folder, const std::string& prefix, mode_t mode, std::string* name);

// The same, the file locked (flock) by its descriptor and still under its name once locked (a
// clean-up may have taken it between the two): a temporary its writer holds until it is done,
// so that a clean-up can tell one in progress from one whose writer is gone. None with errno
// (EAGAIN when no name tried could be held).
OwnedFd createHeldTemporaryIn(int folder, const std::string& prefix, mode_t mode,
                              std::string* name);

// Removes the file `name` of the folder when it is a regular file of this user that nobody holds
// locked (see createHeldTemporaryIn), judged by a descriptor of its own and still under its name
// while locked. True when it was removed.
bool removeUnheld(int folder, const std::string& name);

// The names in the folder open on `folder` that `keep` takes, "." and ".." aside, listed
// through a descriptor of its own (the caller's keeps its place); none when it cannot be read.
std::vector<std::string> namesIn(int folder, const std::function<bool(const char*)>& keep);

// Writes all the bytes, going on after a partial write or an interruption; false with errno (a
// write that takes nothing counts as ENOSPC). With `stopAsked`, an interruption while it answers
// other than 0 ends the write (EINTR).
bool writeAllTo(int fd, std::string_view bytes, int (*stopAsked)() = nullptr);

// A link that a walk along a path did not follow, since another user could have put or switched
// it (module.h says when a link counts).
struct WalkRefusal {
    std::string link;               // its path, the links before it resolved
    const char* problem = nullptr;  // why it does not count, as "stands in another user's folder"
    uid_t owner = 0;                // the link's owner
    bool lastName = false;          // it is the path's own last name, not a name a link led to
};

// Opens the folder a path names, for files to be made in it, walking the path as the trust rules
// walk one (module.h): a name at a time, each link on the way followed only where it counts, and
// each missing folder made (of `mode` less the umask) in the folder reached above it, never by
// its path, and never in a folder another user owns or others may write without its sticky bit.
// The folder itself is not judged: its owner and mode are the caller's to weigh. Answers the
// descriptor (O_RDONLY | O_DIRECTORY, closed on exec) and, in `resolved`, its path with its links
// resolved; or none with the reason and, when a link was refused, that link in `refusal`.
OwnedFd openFolderMaking(const std::string& path, mode_t mode, std::string* why,
                         WalkRefusal* refusal, std::string* resolved = nullptr);

}  // namespace tqx::platform
