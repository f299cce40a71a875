// Stands in for the program registered for an address scheme (Steam for
// steam://): appends the address it was given, one a line, to the file
// named first, so a test sees what the shell handed it.
//   tov_record_url <file> <address>
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  // Shared every way: the test reads the file while addresses come in.
  HANDLE h = CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  const int n = WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, nullptr, 0, nullptr, nullptr);
  std::string line(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, line.data(), n, nullptr, nullptr);
  line.back() = '\n';  // in place of the terminating zero: one write, one whole line
  DWORD written = 0;
  const bool ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != 0;
  CloseHandle(h);
  return ok ? 0 : 1;
}
