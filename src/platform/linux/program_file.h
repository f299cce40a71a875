// Where the loader's program file lives and who updates it.
#pragma once

#include <string_view>

namespace tov::platform {

// True for a path in the system's own program folders, where only the
// package manager puts programs (/usr/local, the administrator's own, is
// not one of them).
bool SystemProgramPath(std::string_view exePath);

}  // namespace tov::platform
