// File pieces shared by the registry's file store and the output folders of programs: a file of
// a new name made in a folder held open, and a write that takes everything or fails.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tqx::platform {

// Makes a new file "<prefix>" followed by six random letters in the folder `folder` names, as
// mkstemp does there: write-only, never through a link nor over a file that was there (O_CREAT |
// O_EXCL | O_NOFOLLOW), closed on exec, of `mode` less the umask. The descriptor with its name in
// `name`, or -1 with errno (EEXIST when no name tried was free).
int createTemporaryIn(int folder, const std::string& prefix, mode_t mode, std::string* name);

// Writes all the bytes, going on after a partial write or an interruption; false with errno (a
// write that takes nothing counts as ENOSPC).
bool writeAllTo(int fd, std::string_view bytes);

}  // namespace tqx::platform
