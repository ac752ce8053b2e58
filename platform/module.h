// Dynamic modules (ELF shared libraries) and directory search.
#pragma once

#include <string>
#include <vector>

namespace tqx::platform {

using ModuleHandle = void*;  // null is no module

// Loads a module. A name with a "/" is loaded from exactly that file; a bare name goes through
// the system's standard search. Symbols are bound at once and kept local to the module.
ModuleHandle loadModule(const std::string& file);
void* moduleSymbol(ModuleHandle module, const char* name);
bool unloadModule(ModuleHandle module);
// The reason the last load or symbol look-up on this thread failed.
std::string moduleError();

// The absolute file name of the module (executable or shared library) holding an address, or
// empty when it cannot be told.
std::string moduleFileOf(const void* address);

// The loaded module holding an address, without taking a reference (it stays valid while the
// module stays loaded), or null.
ModuleHandle moduleContaining(const void* address);
// The main program's module.
ModuleHandle programModule();
// The absolute file name of a loaded module, or empty when it cannot be told.
std::string moduleFileName(ModuleHandle module);

// True when the path names a regular file (or a link to one).
bool isRegularFile(const std::string& path);
// True when the path names something that exists but is no regular file (a folder, a pipe, a
// device, a socket), links followed.
bool isSpecialFile(const std::string& path);

// The names of the entries of a folder that are not folders themselves (files, links to files),
// sorted with ASCII letters folded so that the order does not depend on the file system.
// False when the folder cannot be read.
bool listFiles(const std::string& folder, std::vector<std::string>* names);

// True when anyone may add or replace entries of the folder: writable by all users without the
// sticky bit that keeps each owner's entries their own.
bool folderWritableByOthers(const std::string& folder);

}  // namespace tqx::platform
