/// \file
/// The operating system's standard search for a file by name.
#pragma once

#include <string>

namespace tqx::platform {

/// A name with a '/' is taken as a path; any other name is looked for in each absolute folder of
/// PATH, in order. The working folder is never searched, nor PATH's empty or relative entries
/// (which name it). Returns the path of the first regular file found, or empty.
std::string searchSystemPath(const std::string& name);

}  // namespace tqx::platform
