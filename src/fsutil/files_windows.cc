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

// Whether stop (may be null) asks a copy to end before its next block.
bool stopping(const Context* stop) { return stop != nullptr && stop->Cancelled(); }

// A stop fails the copy with ERROR_CANCELLED.
bool copyHandles(HANDLE in, HANDLE out, DWORD& err, const Context* stop = nullptr) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    if (stopping(stop)) {
      err = ERROR_CANCELLED;
      return false;
    }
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

// "." + base + ".tmp" + random digits beside path.
std::string tempNameBeside(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
  const std::string hex = RandomHex(4);
  return dir + "/." + p.filename().string() + ".tmp" + std::to_string(std::stoul(hex, nullptr, 16));
}

void createTempBeside(const std::string& path, TempBeside& t) {
  DWORD e = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100; attempt++) {
    t.path = tempNameBeside(path);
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

// A new temporary name beside path for the file src: a hard link, which
// NTFS makes only on src's own volume. Returns 0 or the refusal's code.
DWORD linkBeside(const std::string& src, const std::string& path, std::string& link) {
  const std::wstring from = Widen(src);
  DWORD e = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100; attempt++) {
    link = tempNameBeside(path);
    if (CreateHardLinkW(Widen(link).c_str(), from.c_str(), nullptr)) return 0;
    e = GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
  }
  return e;
}

bool isReadOnlyFile(DWORD attrs) {
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Sets (or clears) the read-only attribute through an open handle; the
// times are left alone (0 means "unchanged").
bool setReadOnly(HANDLE h, DWORD attrs, bool readOnly) {
  FILE_BASIC_INFO basic{};
  attrs &= ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  if (readOnly) attrs |= FILE_ATTRIBUTE_READONLY;
  basic.FileAttributes = attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
  return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Deletes a read-only file. Windows refuses to mark such a file for
// deletion, and its attribute belongs to the file, not the name: it is
// cleared only while the name is marked, then set again, so that the
// file's other names (a store file and its placed pak) stay read-only.
DWORD deleteReadOnly(const std::wstring& path) {
  Handle h(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return GetLastError();
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic)) return GetLastError();
  const DWORD attrs = basic.FileAttributes;
  if (!setReadOnly(h.get(), attrs, false)) return GetLastError();
  FILE_DISPOSITION_INFO del{TRUE};  // its one member's name is also a macro's
  const DWORD e = SetFileInformationByHandle(h.get(), FileDispositionInfo, &del, sizeof del) ? 0 : GetLastError();
  // The name goes when the handle closes; the attribute stays with the file.
  setReadOnly(h.get(), attrs, true);
  return e;
}

// A file that another program has open (a virus scanner, a backup, a
// reader of the state file) cannot be replaced until it lets go, which
// takes moments: the rename is tried again, 20 ms apart, for two seconds
// before it counts as failed.
constexpr int kRenameTries = 100;

Error renameOver(const std::string& tmp, const std::string& path) {
  const std::wstring from = Widen(tmp), to = Widen(path);
  DWORD e = 0;
  bool cleared = false;  // the target's read-only attribute, taken off to replace it
  bool retryNow = false;
  for (int attempt = 0; attempt < kRenameTries; attempt++) {
    if (attempt > 0 && !retryNow) Sleep(20);
    retryNow = false;
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      // Two names of one file (a link placed where its file was placed
      // already): the system may keep both.
      if (GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES) {
        std::error_code ec;
        RemoveFile(tmp, ec);
      }
      return {};
    }
    e = GetLastError();
    if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) break;
    // A read-only file is never replaced: the attribute goes first. Its
    // file's other names lose it too; the placing side sets it again.
    const DWORD attrs = GetFileAttributesW(to.c_str());
    if (!cleared && isReadOnlyFile(attrs)) {
      const DWORD rest = attrs & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
      cleared = SetFileAttributesW(to.c_str(), rest == 0 ? FILE_ATTRIBUTE_NORMAL : rest) != 0;
      retryNow = cleared;
    }
  }
  if (cleared) {
    const DWORD attrs = GetFileAttributesW(to.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      SetFileAttributesW(to.c_str(), (attrs & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY);
    }
  }
  std::error_code ec;
  RemoveFile(tmp, ec);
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

Error MakeReadOnly(const std::string& path) {
  const std::wstring w = Widen(path);
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return winError("stat", path, GetLastError());
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) return {};
  if (!SetFileAttributesW(w.c_str(), (attrs & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY)) {
    return winError("chmod", path, GetLastError());
  }
  return {};
}

Result<TempCopy> PlaceToTemp(const std::string& src, const std::string& dst, bool hash, const Ctx& stop) {
  const PlaceWays ways = AllowedPlaceWays();
  // Block cloning exists only on ReFS and Dev Drives, where the game rarely
  // lives: a hard link is the first way tried. A store file that cannot be
  // made read-only is copied, never linked.
  const bool srcReadOnly = !MakeReadOnly(src);
  if (ways.hardLink && srcReadOnly) {
    // Any refusal (another volume, FAT, too many links) leaves the copy.
    std::string link;
    if (linkBeside(src, dst, link) == 0) {
      TempCopy out{link, "", PlaceWay::kHardLink};
      if (!hash) return out;
      auto sum = SHA256File(link);
      if (!sum) {
        std::error_code ec;
        RemoveFile(link, ec);
        return Fail(sum.error());
      }
      out.sha256 = *sum;
      return out;
    }
  }
  Handle in(openRead(src));
  if (!in.ok()) return Fail(winError("open", src, GetLastError()));
  TempBeside tmp;
  createTempBeside(dst, tmp);
  if (tmp.err) return Fail(tmp.err);
  // The copy is read-only too, like every placed file; set once its bytes
  // are all in.
  auto readOnly = [&](TempCopy out) -> Result<TempCopy> {
    if (Error err = MakeReadOnly(out.path)) {
      std::error_code ec;
      RemoveFile(out.path, ec);
      return Fail(err);
    }
    return out;
  };
  if (!hash) {
    DWORD err = 0;
    if (!copyHandles(in.get(), tmp.h.get(), err, stop.get())) {
      discard(tmp);
      if (stopping(stop.get())) return Fail(ErrCanceled);
      return Fail(winError("copy", tmp.path, err));
    }
    if (!tmp.h.Close()) {
      const DWORD e = GetLastError();
      DeleteFileW(Widen(tmp.path).c_str());
      return Fail(winError("close", tmp.path, e));
    }
    return readOnly(TempCopy{tmp.path, "", PlaceWay::kCopy});
  }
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
    if (stopping(stop.get())) {
      w.Abort();
      return Fail(ErrCanceled);
    }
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
  auto sum = w.Finish();
  if (!sum) return Fail(sum.error());
  return readOnly(TempCopy{tmp.path, *sum, PlaceWay::kCopy});
}

bool RemoveFile(const std::string& path, std::error_code& ec) {
  ec.clear();
  const std::wstring w = Widen(path);
  if (DeleteFileW(w.c_str())) return true;
  DWORD e = GetLastError();
  if (isMissing(e)) return false;
  if (e == ERROR_ACCESS_DENIED && isReadOnlyFile(GetFileAttributesW(w.c_str()))) {
    e = deleteReadOnly(w);
    if (e == 0) return true;
  }
  ec = std::error_code(isMissing(e) ? ENOENT : e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES : EIO,
                       std::generic_category());
  return false;
}

void RemoveTree(const std::string& path, std::error_code& ec) {
  ec.clear();
  // remove_all stops at the first read-only file: those go first.
  const std::filesystem::path root(Widen(path));
  std::vector<std::string> readOnly;
  std::error_code walk;
  for (auto it = std::filesystem::recursive_directory_iterator(root, walk);
       !walk && it != std::filesystem::recursive_directory_iterator(); it.increment(walk)) {
    if (isReadOnlyFile(GetFileAttributesW(it->path().c_str()))) readOnly.push_back(Narrow(it->path().wstring()));
  }
  for (const std::string& f : readOnly) {
    std::error_code one;
    RemoveFile(f, one);
  }
  std::filesystem::remove_all(root, ec);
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
  if (CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) != CSTR_EQUAL) return CopyCost::kOtherFileSystem;
  // Block cloning exists only on ReFS and Dev Drives, where the game rarely
  // lives: the question is whether the volume makes hard links (NTFS does,
  // FAT and exFAT do not), tried on an empty probe file.
  if (!AllowedPlaceWays().hardLink) return CopyCost::kSameFileSystem;
  TempBeside probe;
  createTempBeside(fromDir + "/link-probe", probe);
  if (probe.err) return CopyCost::kSameFileSystem;
  probe.h.Close();
  std::string link;
  const bool linked = linkBeside(probe.path, fromDir + "/link-probe", link) == 0;
  if (linked) DeleteFileW(Widen(link).c_str());
  DeleteFileW(Widen(probe.path).c_str());
  return linked ? CopyCost::kLinked : CopyCost::kSameFileSystem;
}

}  // namespace tov::fsutil
