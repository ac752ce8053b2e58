/// \file
/// Where the library looks for what it loads at run time (driver modules, camera-configuration
/// files, string resources): the folder of the module that holds the library's code, the library
/// search path built from it and two environment variables, loading a library along that path,
/// and listing the files of the path's folders whose names match a prefix and a suffix.
///
/// The search path is a list of folders separated by ";" or ":" (both are accepted). From
/// "NORVANE_SYSTEM_PATH" (in place of the module's folder when set) and "NORVANE_PATH"
/// (appended; when set, libraries are loaded from the path's folders in order). Folders are
/// used only when they are absolute and trusted (tqx::platform::folderDistrust: nobody but root
/// and this process's user can change what they hold); other folders are skipped, and the
/// debugging channel says why, once for each folder and reason. The files listed or loaded from
/// them are judged by the same rules.
#pragma once

#include <string>
#include <vector>

#include <tqx/platform/module.h>
#include <tqx/std/types.h>

/// The folder of the module (executable or shared library) that holds the library's code, ending
/// with "/"; empty when it cannot be told.
std::wstring qf_moduleDirectory();

/// The search path: "NORVANE_SYSTEM_PATH" or the module directory, then ";" and "NORVANE_PATH"
/// when that is set. The text is passed on as it stands.
std::wstring qf_librarySearchPath();

/// Loads a library by file name: through the system's standard search when "NORVANE_PATH" is not
/// set, else from the first usable folder of the search path that holds a loadable file of that
/// name, checked and loaded through one descriptor (tqx::platform::loadTrustedModule); a file
/// refused there is skipped with its reason on the debugging channel. Null when nothing could be
/// loaded. The flags are accepted for callers that pass them; modules are always loaded with
/// their symbols bound at once.
tqx::platform::ModuleHandle qf_loadLibraryAlongPath(const std::wstring& name, q_UInt32 flags);
tqx::platform::ModuleHandle qf_loadLibraryAlongPath(const std::wstring& name);

/// Appends folder + name of each file of one folder whose name starts with the prefix and ends
/// with the suffix, ignoring ASCII case, that the library may trust: it is judged as it would be
/// opened (tqx::platform::fileDistrust). Any other name that matches (another user's file, a
/// pipe, device, folder or link to nothing, a name without a UTF-8 form) is passed over and
/// named once on the debugging channel with the reason, as
/// `TQX: file "<folder><name>" skipped: <reason>`; a name without a UTF-8 form is given with
/// every byte that is not printable ASCII, and the backslash, as \\xHH. The folder ends with "/"
/// (one is added otherwise) or is empty for the current folder. A folder that cannot be read
/// adds nothing.
void qf_findFilesInDirectory(const std::wstring& prefix, const std::wstring& suffix,
                             const std::wstring& folder, std::vector<std::wstring>& list);

/// The full name of the regular file called exactly `name` (ASCII case counts) in the first
/// usable folder of the path that holds one the trust rules accept, or empty. A name with a
/// folder separator is refused: it would leave the path's folders. Skipped folders, and files the
/// rules turn away (the search goes on past them), are not reported but added to `skips` when
/// given: callers may hold locks that a channel write must not wait behind.
std::wstring qf_findFileAlongPath(const std::wstring& name, const std::wstring& path,
                                  std::vector<std::wstring>* skips = nullptr);

/// Writes a line about something skipped to the debugging channel, the first time the process
/// meets it: a search repeated for each text or format does not repeat its skips.
void qf_reportSkipOnce(const std::wstring& line);

/// Appends the matching files (as qf_findFilesInDirectory takes them) of the first usable folder
/// of the path that has any: a folder whose every match is passed over does not end the search.
void qf_findFilesAlongPath(const std::wstring& prefix, const std::wstring& suffix,
                           const std::wstring& path, std::vector<std::wstring>& list);
