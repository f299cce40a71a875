// Starting a helper program without a shell and without waiting for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace tov::platform {

// Starts argv[0] (looked up on PATH) with exactly the given arguments, in a
// session of its own, with standard input from /dev/null and none of the
// loader's other open files. Returns once the program has started (or failed
// to: "start xdg-open: No such file or directory"); one owned waiting
// thread reaps it when it ends, so no zombie stays behind.
Result<pid_t> SpawnDetached(const std::vector<std::string>& argv);

}  // namespace tov::platform
