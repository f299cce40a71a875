// Pieces of the self-update library shared by its files.
#pragma once

#include <string>

#include "base/error.h"

namespace tov::selfupdate {

// Gives path the permissions of like (so the new program is as runnable as
// the one it replaces) and waits until its bytes are on disk, so that a
// power cut after the swap cannot leave an empty program under the real name.
Error sealProgram(const std::string& path, const std::string& like);

}  // namespace tov::selfupdate
