/// \file
/// Files a program writes into a folder of its output, so that neither another user's link or
/// folder nor an end in the middle of a write leaves a wrong file behind: the folder is reached
/// as the trust rules walk a path and opened once, and every file is made relative to that
/// descriptor; each file is written unnamed (or under a temporary name of its own) and takes its
/// final name only when whole.
#pragma once

#include <string>
#include <string_view>

#include "platform/ownedfd.h"

namespace tqx::platform {

/// A folder that output files are written into safely (see the file's comment): open() it, then
/// write each file through a WholeFile.
class OutputFolder {
  public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    /// Opens the folder at `path`, making it and the folders above it when they are missing (mode
    /// 0777 less the umask), each in the folder reached above it. Every name of the path is
    /// followed as the trust rules follow one (module.h): a link that another user could have put
    /// or switched (theirs in a folder others may write, any in another user's folder) is
    /// refused, naming the link and its owner, before anything is made. The folder itself is
    /// refused when another user owns it or when others may write in it without its sticky bit:
    /// they could change its files while they are written. False with the reason.
    /// Opened, the folder loses the temporaries that writers which are gone (ended by KILL, say)
    /// left in it; a temporary that a running writer holds stays. With `unnamed` false its files
    /// are written under temporary names, as on a file system that has no unnamed files.
    bool open(const std::string& path, std::string* why, bool unnamed = true);
    /// The folder's descriptor, or -1 before a successful open.
    int descriptor() const { return fd_.get(); }
    /// True when its files are written unnamed (O_TMPFILE) and linked in when whole: the file
    /// system has such files, and this process may link them.
    bool writesUnnamed() const { return unnamed_; }

  private:
    OwnedFd fd_;
    bool unnamed_ = false;
};

/// One file of an output folder. Its bytes go to a new file, never one through a link nor one
/// that was there, of mode 0666 less the umask: an unnamed one where the folder has them, else
/// one of a hidden temporary name (".NAME.part-" and six letters, O_CREAT | O_EXCL | O_NOFOLLOW).
/// Its writer holds it locked from before it has any name, which tells a later run's OutputFolder
/// whether its writer is gone. commit gives it its final name, replacing whatever had that name (a
/// link there is replaced, not followed), and checks that the final name is then the file
/// written. Until then the final name is untouched, and a file that is not committed is removed.
class WholeFile {
  public:
    WholeFile() = default;
    ~WholeFile();  ///< drop()
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    /// Starts the file that is to be called `name` in the folder (a name without "/"). False with
    /// the reason.
    bool create(const OutputFolder& folder, const std::string& name, std::string* why);
    /// Appends bytes; false with the reason (a full disk, a file-size limit).
    bool write(std::string_view bytes, std::string* why);
    /// Gives the file its final name and closes it; false with the reason, the file removed (or,
    /// when another file stands under the final name in place of the one written, that file left
    /// as it is).
    bool commit(std::string* why);
    /// Removes the file unless it was committed.
    void drop();

  private:
    int folder_ = -1;  // the folder's, not this file's
    OwnedFd fd_;
    std::string name_;
    std::string temporary_;  ///< empty when nothing of this file stands in the folder
};

}  // namespace tqx::platform
