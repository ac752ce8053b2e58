/// \file
/// Dynamic modules (ELF shared libraries) and directory search.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <tqx/platform/ownedfd.h>

namespace tqx::platform {

using ModuleHandle = void*;  ///< null is no module

/// Loads a module. A name with a "/" is loaded from exactly that file; a bare name goes through
/// the system's standard search. Symbols are bound at once and kept local to the module.
ModuleHandle loadModule(const std::string& file);
/// The address of a symbol of the module, or null (moduleError says why).
void* moduleSymbol(ModuleHandle module, const char* name);
/// Drops one load of the module; false for null or a refusal.
bool unloadModule(ModuleHandle module);
/// The reason the last load or symbol look-up on this thread failed.
std::string moduleError();

/// The absolute file name of the module (executable or shared library) holding an address, or
/// empty when it cannot be told.
std::string moduleFileOf(const void* address);

/// The loaded module holding an address, without taking a reference (it stays valid while the
/// module stays loaded), or null.
ModuleHandle moduleContaining(const void* address);
/// The main program's module.
ModuleHandle programModule();
/// The absolute file name of a loaded module, or empty when it cannot be told.
std::string moduleFileName(ModuleHandle module);

/// True when something stands at the path (a link counts, wherever it leads).
bool pathExists(const std::string& path);
/// True when the path names a regular file (or a link to one).
bool isRegularFile(const std::string& path);

/// The names of the regular files of a folder (and of links to regular files; never folders,
/// pipes, sockets or devices), sorted with ASCII letters folded so that the order does not depend
/// on the file system. False when the folder cannot be read.
bool listFiles(const std::string& folder, std::vector<std::string>* names);
/// The names of everything a folder holds, whatever it is (a link that leads nowhere included),
/// sorted as listFiles sorts them. False when the folder cannot be read.
bool listFolderNames(const std::string& folder, std::vector<std::string>* names);
/// Why a file a listing found is not one openTrustedFile (below) would open, judged by opening
/// it as that does and closing it at once; empty when it opens. `refused` as for openTrustedFile:
/// true for a file the rules turn away, false for one that only failed to open or is gone.
std::string fileDistrust(const std::string& path, bool* refused = nullptr);

// ---- Places trusted with code and data the library loads --------------------------------------
// A folder is trusted when, its links resolved, it is owned by root or by this process's user and
// writable by neither its group nor others, and every folder above it is the same or is owned
// by root with the sticky bit set (as /tmp) while the folder below it is owned by root or the
// user: nobody else can then add, replace or rename anything on the way to its files. A link on
// the way to a folder or file counts only when nobody else could switch it between a check and a
// use: it stands in a folder of root's or the user's, and where that folder may be written by
// others (or its group), the folder has the sticky bit and the link is the user's or root's (the
// kernel's protected-links rule). Each
// path is followed one name at a time, each name opened without following a link, so that what
// is judged is what is reached.

/// Why the folder is not trusted; empty when it is.
std::string folderDistrust(const std::string& folder);

/// Opens a trusted folder (O_RDONLY | O_DIRECTORY): the folder the rules judged, for work done
/// relative to it (openat, renameat, unlinkat), however its path changes later. Answers the
/// descriptor, or none with the reason; `resolved`, when given, gets its path, links resolved.
OwnedFd openTrustedFolder(const std::string& folder, std::string* why,
                          std::string* resolved = nullptr);

/// Opens a file to load it: a regular file owned by root or the user, writable by neither group
/// nor others, in a trusted folder (a link counts only when it leads to such a file). It is opened
/// once, without following a link and without waiting (a pipe or a device is refused, never
/// waited on), and judged by what that descriptor is. Answers the descriptor, or none with the
/// reason; `refused`, when given, tells a file the rules turn away (true) from one that passed
/// them, or is not there, and still could not be opened (false).
OwnedFd openTrustedFile(const std::string& path, std::string* why, bool* refused = nullptr);

/// Loads the module a descriptor of openTrustedFile names, through that descriptor, so that the
/// file checked is the file loaded. The descriptor stays open while the module is loaded (the
/// module is known by it) and is closed when it no longer is. The path is the
/// file's name for moduleFileName and moduleFileOf.
ModuleHandle loadModuleFrom(OwnedFd fd, const std::string& path);
/// openTrustedFile, then loadModuleFrom; a refused file leaves its reason for moduleError.
ModuleHandle loadTrustedModule(const std::string& path);

/// Why an open file is not one to trust (no regular file, owned by another user, writable by its
/// group or others), judged by what the descriptor is; empty when it is trusted.
std::string openFileDistrust(int fd);

/// Reads a whole trusted file of at most maxSize bytes; false with the reason. A file larger than
/// maxSize counts as refused, one that fails to read as not.
bool readTrustedFile(const std::string& path, std::size_t maxSize,
                     std::vector<unsigned char>* bytes, std::string* why, bool* refused = nullptr);
/// The same for a file already opened and judged: reads it whole from the descriptor.
bool readWholeFile(int fd, std::size_t maxSize, std::vector<unsigned char>* bytes, std::string* why,
                   bool* refused = nullptr);

/// Opens a file to append to, made with mode 0600 when it is not there: a regular file owned by
/// root or the user and writable by neither group nor others, in a trusted folder (a link on the
/// way counts as the folder rules say). The folder is opened once (openTrustedFolder); the file is
/// opened in it without following a link and without waiting, and judged by its own descriptor: a
/// pipe, a device or a socket is refused, never written. Answers the descriptor (closed on exec),
/// or none with the reason.
OwnedFd openTrustedAppendFile(const std::string& path, std::string* why);

/// Opens a file the user names to write their own output into (a transcript), made with mode
/// 0666 less the umask when it is not there, and neither truncated nor changed: the caller
/// reopens it by its descriptor in the mode it wants. No link is followed, neither on the way
/// (one another user could switch is refused, as the folder rules say) nor as the file's own
/// name. Its folder is refused when another user owns it, when others or its group may write in
/// it and it has no sticky bit, or when a folder above it is not as the trust rules ask. A file
/// that is there must be a regular file of root or the user; in a folder others may write, the
/// user's own with no other link. The file is opened without waiting and judged by its own
/// descriptor. Answers the descriptor (write-only, closed on exec), or none with the reason.
OwnedFd openOwnOutputFile(const std::string& path, std::string* why);

}  // namespace tqx::platform
