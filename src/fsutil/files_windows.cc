// Windows byte-moving primitives: copies through the system's handles,
// exclusive creation of temporary files, renames that replace their target,
// and file information with the file's index (the inode's counterpart).
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "base/wide_windows.h"
#include "fsutil/fsutil.h"

namespace tov::fsutil {

namespace {

// "op path: the system's words", as PathError words errno values.
Error winError(std::string_view op, const std::string& path, DWORD code) {
  std::string reason = Win32Message(code);
  if (!reason.empty()) reason[0] = AsciiLower(reason[0]);
  return Errorf("{} {}: {}", op, path, reason);
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void Reset(HANDLE h) {
    Close();
    h_ = h;
  }
  bool Close() {
    if (!ok()) return true;
    return CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE)) != 0;
  }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openRead(const std::string& path) {
  return CreateFileW(Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Nanoseconds since the Unix epoch from a FILETIME (100 ns since 1601).
int64_t unixNs(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr uint64_t kEpochDiff = 116444736000000000ULL;
  return (static_cast<int64_t>(ticks) - static_cast<int64_t>(kEpochDiff)) * 100;
}

bool copyHandles(HANDLE in, HANDLE out, DWORD& err) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
      err = GetLastError();
      return false;
    }
    if (got == 0) return true;
    for (DWORD off = 0; off < got;) {
      DWORD put = 0;
      if (!::WriteFile(out, buf.data() + off, got - off, &put, nullptr)) {
        err = GetLastError();
        return false;
      }
      off += put;
    }
  }
}

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  // Opening with backup semantics reaches folders too; no access is asked
  // for, so a file another program holds open is still looked at.
  Handle h(CreateFileW(Widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) return Fail(winError("stat", path, GetLastError()));
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(h.get(), &bi)) return Fail(winError("stat", path, GetLastError()));
  FileInfo fi;
  fi.size = static_cast<int64_t>((static_cast<uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
  fi.mtimeNs = unixNs(bi.ftLastWriteTime);
  fi.isDir = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fi.inode = (static_cast<uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
  return fi;
}

Result<std::vector<DirEntry>> ReadDirInfo(const std::string& dir, bool* missing) {
  if (missing != nullptr) *missing = false;
  WIN32_FIND_DATAW fd{};
  HANDLE find = FindFirstFileExW(Widen(dir + "\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (isMissing(e) && missing != nullptr) {
      *missing = true;
      return std::vector<DirEntry>();
    }
    return Fail(winError("open", dir, e));
  }
  std::vector<DirEntry> out;
  do {
    const std::string name = Narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    // The same look as Stat, so that the file index matches the hash cache's.
    DirEntry entry{name, std::nullopt};
    if (auto info = Stat(dir + "/" + name)) entry.info = *info;
    out.push_back(std::move(entry));
  } while (FindNextFileW(find, &fd));
  const DWORD e = GetLastError();
  FindClose(find);
  if (e != ERROR_NO_MORE_FILES) return Fail(winError("read", dir, e));
  return out;
}

namespace {

// A new file beside path named "." + base + ".tmp" + random digits, created
// exclusively: an existing file of that name is never opened.
struct TempBeside {
  std::string path;
  Handle h;
  Error err;
};

void createTempBeside(const std::string& path, TempBeside& t) {
  const std::filesystem::path p(path);
  const std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
  const std::string base = p.filename().string();
  DWORD e = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100; attempt++) {
    const std::string hex = RandomHex(4);
    t.path = dir + "/." + base + ".tmp" + std::to_string(std::stoul(hex, nullptr, 16));
    HANDLE h = CreateFileW(Widen(t.path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      t.h.Reset(h);
      return;
    }
    e = GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
  }
  t.err = winError("open", t.path, e);
}

// A file that another program has open (a virus scanner, a backup, a
// reader of the state file) cannot be replaced until it lets go, which
// takes moments: the rename is tried again, 20 ms apart, for two seconds
// before it counts as failed.
constexpr int kRenameTries = 100;

Error renameOver(const std::string& tmp, const std::string& path) {
  const std::wstring from = Widen(tmp), to = Widen(path);
  DWORD e = 0;
  for (int attempt = 0; attempt < kRenameTries; attempt++) {
    if (attempt > 0) Sleep(20);
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    e = GetLastError();
    if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) break;
  }
  DeleteFileW(from.c_str());
  return winError("rename", tmp, e);
}

// Closes the temporary file and renames it over path; it is removed on
// failure.
Error closeAndRename(TempBeside& t, const std::string& path) {
  if (!t.h.Close()) {
    const DWORD e = GetLastError();
    DeleteFileW(Widen(t.path).c_str());
    return winError("close", t.path, e);
  }
  return renameOver(t.path, path);
}

void discard(TempBeside& t) {
  t.h.Close();
  DeleteFileW(Widen(t.path).c_str());
}

}  // namespace

Error CopyFile(const std::string& src, const std::string& dst, bool* touched) {
  if (touched != nullptr) *touched = false;
  Handle in(openRead(src));
  if (!in.ok()) return winError("open", src, GetLastError());
  Handle out(CreateFileW(Widen(dst).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.ok()) return winError("open", dst, GetLastError());
  if (touched != nullptr) *touched = true;
  DWORD err = 0;
  bool ok = copyHandles(in.get(), out.get(), err);
  in.Close();
  if (!out.Close() && ok) {
    ok = false;
    err = GetLastError();
  }
  if (!ok) return winError("copy", dst, err);
  return {};
}

Error CopyFileAtomic(const std::string& src, const std::string& dst) {
  Handle in(openRead(src));
  if (!in.ok()) return winError("open", src, GetLastError());
  TempBeside tmp;
  createTempBeside(dst, tmp);
  if (tmp.err) return tmp.err;
  DWORD err = 0;
  if (!copyHandles(in.get(), tmp.h.get(), err)) {
    discard(tmp);
    return winError("copy", tmp.path, err);
  }
  in.Close();
  return closeAndRename(tmp, dst);
}

Result<TempCopy> CopyToTempHashed(const std::string& src, const std::string& dst) {
  Handle in(openRead(src));
  if (!in.ok()) return Fail(winError("open", src, GetLastError()));
  TempBeside tmp;
  createTempBeside(dst, tmp);
  if (tmp.err) return Fail(tmp.err);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(tmp.h.get()), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    discard(tmp);
    return Fail(PathError("open", tmp.path, errno));
  }
  tmp.h.release();  // the descriptor owns it now
  HashingWriter w;
  w.Adopt(fd, tmp.path);
  std::vector<char> buf(4 << 20);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
      const DWORD e = GetLastError();
      w.Abort();
      return Fail(winError("read", src, e));
    }
    if (got == 0) break;
    if (Error err = w.Write(std::string_view(buf.data(), got))) {
      w.Abort();
      return Fail(err);
    }
  }
  auto hash = w.Finish();
  if (!hash) return Fail(hash.error());
  return TempCopy{tmp.path, *hash};
}

Error RenameInto(const std::string& tmp, const std::string& dst) { return renameOver(tmp, dst); }

std::error_code Rename(const std::string& from, const std::string& to) {
  if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  const DWORD e = GetLastError();
  int code = EIO;
  if (isMissing(e)) {
    code = ENOENT;
  } else if (e == ERROR_NOT_SAME_DEVICE) {
    code = EXDEV;
  } else if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) {
    code = EACCES;
  } else if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) {
    code = EEXIST;
  } else if (e == ERROR_DIR_NOT_EMPTY) {
    code = ENOTEMPTY;
  }
  return std::error_code(code, std::generic_category());
}

Error WriteFileAtomic(const std::string& path, std::string_view data, Access access, Durability durability) {
  // Windows files take their access rules from their folder; the loader's
  // folders are the user's own, so both kinds of access come out the same.
  (void)access;
  TempBeside tmp;
  createTempBeside(path, tmp);
  if (tmp.err) return tmp.err;
  for (size_t off = 0; off < data.size();) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 30));
    if (!::WriteFile(tmp.h.get(), data.data() + off, chunk, &put, nullptr)) {
      const DWORD e = GetLastError();
      discard(tmp);
      return winError("write", tmp.path, e);
    }
    off += put;
  }
  // Keep the new content on disk before it replaces the old one, so a power
  // cut cannot leave an empty file under the real name.
  if (durability == Durability::kSynced && !FlushFileBuffers(tmp.h.get())) {
    const DWORD e = GetLastError();
    discard(tmp);
    return winError("sync", tmp.path, e);
  }
  return closeAndRename(tmp, path);
}

Error MakePrivate(const std::string& path) {
  // The data folder under LOCALAPPDATA inherits the profile's rules: only the
  // user, the system and administrators may open it. Nothing to narrow.
  const DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return winError("stat", path, GetLastError());
  return {};
}

bool OthersCouldWrite(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  // A link or junction counts as writable by all: whoever planted it chose
  // what it points to.
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Result<bool> CreatePrivateFile(const std::string& path) {
  Handle h(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return false;
    return Fail(winError("open", path, e));
  }
  return true;
}

CopyCost CopyCostBetween(const std::string& fromDir, const std::string& toDir) {
  auto volumeOf = [](const std::string& dir) {
    wchar_t vol[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(Widen(dir).c_str(), vol, MAX_PATH)) return std::wstring();
    return std::wstring(vol);
  };
  std::filesystem::path to(toDir);
  std::error_code ec;
  while (!std::filesystem::exists(to, ec)) {
    if (!to.has_parent_path() || to.parent_path() == to) return CopyCost::kSameFileSystem;
    to = to.parent_path();
  }
  const std::wstring a = volumeOf(fromDir), b = volumeOf(to.string());
  if (a.empty() || b.empty()) return CopyCost::kSameFileSystem;
  // Block cloning exists only on ReFS and Dev Drives, where the game rarely
  // lives: a copy is counted in full.
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL ? CopyCost::kSameFileSystem
                                                                               : CopyCost::kOtherFileSystem;
}

}  // namespace tov::fsutil
