// Files a program writes into a folder of its output, so that neither another user's link nor an
// end in the middle of a write leaves a wrong file behind: the folder is opened once and every
// file is made relative to that descriptor; each file is written under a temporary name of its
// own and takes its final name only when whole.
#pragma once

#include <string>
#include <string_view>

namespace tqx::platform {

class OutputFolder {
  public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens the folder at `path`, making it and the folders above it when they are missing (mode
    // 0777 less the umask). The folder's own name is followed as a link only when the link is
    // root's or this process's user's: another user's link would lead the files wherever that
    // user points it. False with the reason.
    bool open(const std::string& path, std::string* why);
    // The folder's descriptor, or -1 before a successful open.
    int descriptor() const { return fd_; }

  private:
    int fd_ = -1;
};

// One file of an output folder. Its bytes go to a new file of a temporary name in the folder,
// created never through a link and never over a file that was there (O_CREAT | O_EXCL |
// O_NOFOLLOW, mode 0666 less the umask); commit gives it its final name, replacing whatever had
// that name (a link there is replaced, not followed). Until then the final name is untouched,
// and a file that is not committed is removed.
class WholeFile {
  public:
    WholeFile() = default;
    ~WholeFile();  // drop()
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Starts the file that is to be called `name` in the folder (a name without "/"). False with
    // the reason.
    bool create(const OutputFolder& folder, const std::string& name, std::string* why);
    // Appends bytes; false with the reason (a full disk, a file-size limit).
    bool write(std::string_view bytes, std::string* why);
    // Closes the file and gives it its final name; false with the reason, the file removed.
    bool commit(std::string* why);
    // Removes the file unless it was committed.
    void drop();

  private:
    int folder_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string temporary_;  // empty when nothing of this file stands in the folder
};

}  // namespace tqx::platform
