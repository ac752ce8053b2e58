/// \file
/// Files a program writes into a folder of its output, so that neither another user's link or
/// folder nor an end in the middle of a write leaves a wrong file behind: the folder is reached
/// as the trust rules walk a path and opened once, and every file is made relative to that
/// descriptor; each file is written unnamed (or under a temporary name of its own) and takes its
/// final name only when whole. writeWholeFile does all of it for one file. This is the library's
/// one whole-file writer: the registry's store is replaced through it too.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include <tqx/platform/ownedfd.h>

namespace tqx::platform {

/// A folder that output files are written into safely (see the file's comment): open() it, then
/// write each file through a WholeFile.
class OutputFolder {
  public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    /// Opens the folder at `path`, making it and the folders above it when they are missing
    /// (mode 0755 less the umask, whatever the umask), each in the folder reached above it and
    /// never in one another user owns or others may write without its sticky bit. Every name of the
    /// path is followed as the trust rules follow one (module.h): a link that another user could
    /// have put or switched (theirs in a folder others may write, any in another user's folder)
    /// is refused, naming the link and its owner, before anything is made. The folder itself is
    /// refused when another user owns it or when others may write in it without its sticky bit:
    /// they could change its files while they are written. Each folder above it must be owned
    /// by root or the user and writable by neither group nor others, or be root's with the
    /// sticky bit (as /tmp), as the trust rules judge the folders above a trusted folder
    /// (module.h): else the path could be swapped. False with the reason. With
    /// `unnamed` false its files are written under temporary names, as on a file system that
    /// has no unnamed files.
    bool open(const std::string& path, std::string* why, bool unnamed = true);
    /// Takes a folder its caller has already reached and judged by rules of its own (the
    /// registry's store folder): a descriptor of its own to that very folder, its files written
    /// as open's are. False with the reason.
    bool adopt(int folder, std::string* why, bool unnamed = true);
    /// The folder's descriptor, or -1 before a successful open.
    int descriptor() const { return fd_.get(); }
    /// True when its files are written unnamed (O_TMPFILE) and linked in when whole: the file
    /// system has such files, and this process may link them.
    bool writesUnnamed() const { return unnamed_; }
    /// Removes the temporaries that WholeFile writers which are gone (ended by KILL, say) left
    /// in the folder: of the file `name` only, or of every file when `name` is empty. A
    /// temporary is a regular file of this user named ".NAME.tqx-part-PID-XXXXXX" (NAME the
    /// file's name, cut short and marked with a hash when it is long; PID its writer's process;
    /// six letters or digits); it goes only when no writer holds its lock and its process is
    /// gone or is this one. Nothing else is ever removed.
    void removeAbandoned(const std::string& name = "");
    /// Flushes the names of the folder's files to disk; with `files`, first everything its file
    /// system holds unwritten (the files' bytes with it). False with the reason, its system
    /// error in `error` when given.
    bool flush(std::string* why, bool files = false, int* error = nullptr);

  private:
    bool take(OwnedFd fd, bool unnamed);

    OwnedFd fd_;
    bool unnamed_ = false;
};

/// One file of an output folder, standing under its name only when whole. Its bytes go to a
/// new file of mode 0600, never one through a link nor one that was there: an unnamed one where
/// the folder has them, else one of a temporary name (OutputFolder::removeAbandoned gives its
/// form; O_CREAT | O_EXCL | O_NOFOLLOW). Its writer holds it locked from before it has any name,
/// which tells a later clean-up whether its writer is gone. commit gives it its final mode (the
/// file's it replaces, when that is a regular file of this user or root, else 0666 less the
/// umask; where the process may give them (root), that file's owner and group too), is closed
/// (so that a write the system reports only at the close fails it while the old file still
/// stands) and then takes its final name, replacing whatever had that name (a link there is
/// replaced, not followed), and checks that the final name is then the file written. Until then
/// the final name is untouched, and a file that is not committed is removed. A file-size limit
/// fails a write (EFBIG) in place of ending the process.
class WholeFile {
  public:
    WholeFile() = default;
    ~WholeFile();  ///< drop()
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    /// Starts the file that is to be called `name` in the folder (a name without "/"). False
    /// with the reason.
    bool create(const OutputFolder& folder, const std::string& name, std::string* why);
    /// Appends bytes; false with the reason (a full disk, a file-size limit).
    bool write(std::string_view bytes, std::string* why);
    /// Appends what `write` writes to the descriptor it is given (false with errno when that
    /// fails), as write() appends bytes.
    bool writeWith(const std::function<bool(int)>& write, std::string* why);
    /// The system error of the step that failed last, or 0 when none did or the failure was not
    /// a system call's.
    int error() const { return error_; }
    /// Gives the file its final mode and name and closes it; with `flush`, its bytes reach the
    /// disk before it takes the name (OutputFolder::flush then makes the name last). False with
    /// the reason, the file removed (or, when another file stands under the final name in place
    /// of the one written, that file left as it is).
    bool commit(std::string* why, bool flush = true);
    /// commit, in place of the file that `read` describes (as fstat gave it when that file was
    /// read): the new file takes that file's group and, where the process may (root), its
    /// owner, and takes the name only when the name still holds that very file, unchanged
    /// (its inode, size, change and modification times): an edit saved meanwhile is never
    /// overwritten. False with the reason (`changed` then true when that was why), the file
    /// removed and the name untouched.
    bool commitOver(const struct stat& read, std::string* why, bool* changed = nullptr,
                    bool flush = true);
    /// Removes the file unless it was committed.
    void drop();

  private:
    bool finish(const struct stat* read, std::string* why, bool* changed, bool flush);
    bool failed(std::string* why, const char* what, int error);

    int folder_ = -1;  // the folder's, not this file's
    OwnedFd fd_;
    std::string name_;
    std::string temporary_;  ///< empty when nothing of this file stands in the folder
    int error_ = 0;
};

/// Writes `bytes` as the file at `path`, whole or not at all, as a program should write its
/// output: the folder is opened as OutputFolder::open opens it (another user's link or folder
/// on the way refused), the file is written as a WholeFile and flushed, takes its name only when
/// whole (a link under that name is replaced, never followed; the file that was there stays as
/// it was until then) and the folder is flushed after. The temporaries of that name that
/// writers gone left beside it are removed first. False with the reason; a file-size limit or a
/// full disk is a reason, never the end of the process. `replaced`, when given, tells whether
/// the new file took the name (only the folder's flush failed after that).
bool writeWholeFile(const std::string& path, std::string_view bytes, std::string* why,
                    bool* replaced = nullptr);

}  // namespace tqx::platform
