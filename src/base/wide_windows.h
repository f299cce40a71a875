// Windows speaks UTF-16; the loader keeps every text and path in UTF-8.
// These convert at the boundary and turn a Win32 error code into words.
#pragma once

#include <string>
#include <string_view>

namespace tov {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message for a Win32 error code, without the trailing period
// and line break ("The system cannot find the file specified"). Code 0,
// read after a call that failed without setting one, says just that.
std::string Win32Message(unsigned long code);

}  // namespace tov
