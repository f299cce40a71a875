// Starting a helper program without a shell and without waiting for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace tov::platform {

// Names, separated by ':', of environment variables the desktop shell set
// only for WebKit's own processes (how they draw and allocate). Programs the
// loader starts get the environment as the user had it, without them.
inline constexpr const char* kWebViewOnlyEnv = "TOVLOADER_WEBVIEW_ONLY_ENV";

// Starts argv[0] (looked up on PATH) with exactly the given arguments, in a
// session of its own, with standard input from /dev/null and none of the
// loader's other open files. Returns once the program has started (or failed
// to: "start xdg-open: No such file or directory"); one owned waiting
// thread reaps it when it ends, so no zombie stays behind. The program gets
// the loader's environment less the variables kWebViewOnlyEnv names.
Result<pid_t> SpawnDetached(const std::vector<std::string>& argv);

}  // namespace tov::platform
