// HashingWriter's system calls on Windows. The writing side uses the C
// runtime's descriptors, binary (the runtime would otherwise turn every
// "\n" into "\r\n") and not inherited. The hashing thread reads through a
// handle of its own: a read on the writer's handle, even at an explicit
// offset, would move the file position the next write starts from.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/strings.h"
#include "base/wide_windows.h"
#include "fsutil/fsutil.h"
#include "fsutil/hashing_writer_io.h"

namespace tov::fsutil::hashio {

int OpenTruncated(const std::string& path) {
  // Windows opens no symbolic link in place of a file unless asked to.
  return ::_wopen(Widen(path).c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

int64_t WriteSome(int fd, const char* data, size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}

int CloseFd(int fd) { return ::_close(fd); }

void RemoveFile(const std::string& path) { ::DeleteFileW(Widen(path).c_str()); }

namespace {
Error readError(const std::string& path, DWORD code) {
  std::string reason = Win32Message(code);
  if (!reason.empty()) reason[0] = AsciiLower(reason[0]);
  return Errorf("read {}: {}", path, reason);
}
}  // namespace

ReadBack::ReadBack(int fd, const std::string& path) : fd_(fd), path_(path) {
  const HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    handle_ = h;
  } else {
    openError_ = ::GetLastError();
  }
}

ReadBack::~ReadBack() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

Result<size_t> ReadBack::ReadAt(char* buf, size_t size, int64_t offset) {
  if (handle_ == nullptr) return Fail(readError(path_, openError_));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(static_cast<HANDLE>(handle_), buf, want, &got, &at)) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_HANDLE_EOF) return size_t{0};
    return Fail(readError(path_, e));
  }
  return static_cast<size_t>(got);
}

// Windows has no call that starts the writes of a range without waiting for
// them; the system's lazy writer sends them soon enough.
void ReadBack::StartWriteBack(int64_t, int64_t) { (void)fd_; }

}  // namespace tov::fsutil::hashio
