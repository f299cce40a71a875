// Starting programs on Windows, where a child gets one command line that it
// splits itself.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tov::platform {

// One argument quoted so that the C runtime's (and CommandLineToArgvW's)
// splitting gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg);

// Starts program with args (program is argv[0]) without waiting and without
// handing it any of this process's handles.
Error StartDetached(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace tov::platform
