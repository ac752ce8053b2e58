/// \file
/// The operating system's standard search for a file by name.
#pragma once

#include <string>

namespace tqx::platform {

/// A name with a '/' is taken as a path; any other name is looked for in the current folder and
/// then in each folder of PATH. Returns the path of the first regular file found, or empty.
std::string searchSystemPath(const std::string& name);

}  // namespace tqx::platform
