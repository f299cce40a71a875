// The portable half of the file helpers; the byte-moving primitives are in
// files_linux.cc (files_windows.cc on Windows).
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/strings.h"
#include "fsutil/fsutil.h"

namespace tov::fsutil {

namespace fs = std::filesystem;

// Leading slashes are stripped because fs::path's / operator drops dir when the right side is
// absolute: "d" and "/a" give "d/a", not "/a".
std::string JoinPath(std::string_view dir, std::string_view name) {
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
  return (fs::path(dir) / fs::path(name)).string();
}

// For example, ENOENT on opening /x reads "open /x: no such file or directory".
Error PathError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = AsciiLower(reason[0]);
  return Errorf("{} {}: {}", op, path, reason);
}

Error MoveFile(const std::string& src, const std::string& dst) {
  std::error_code ec = Rename(src, dst);
  if (!ec) return {};
  // Any other failure (src missing, no rights) is not cured by copying, and
  // a copy attempt could only harm an existing dst.
  if (ec != std::errc::cross_device_link) return PathError("rename", src, ec.value());
  // Stays false when CopyFile fails before it has opened dst, so an existing dst is removed only
  // once the copy has truncated it.
  bool touched = false;
  if (auto err = CopyFile(src, dst, &touched)) {
    if (touched) fs::remove(dst, ec);
    return err;
  }
  // remove returns false without an error when src is already gone, hence the ENOENT; dst keeps
  // the full copy either way.
  if (!fs::remove(src, ec)) return PathError("remove", src, ec ? ec.value() : ENOENT);
  return {};
}

namespace {

// PlaceToTemp and CopyCostBetween read these through AllowedPlaceWays; copying has no switch,
// being the fallback.
std::atomic<bool> reflinksAllowed{true};
std::atomic<bool> hardLinksAllowed{true};

}  // namespace

std::string_view PlaceWayName(PlaceWay way) {
  switch (way) {
    case PlaceWay::kReflink:
      return "reflink";
    case PlaceWay::kHardLink:
      return "hard link";
    case PlaceWay::kCopy:
      break;
  }
  return "copy";
}

void AllowPlaceWays(PlaceWays ways) {
  reflinksAllowed = ways.reflink;
  hardLinksAllowed = ways.hardLink;
}

PlaceWays AllowedPlaceWays() { return PlaceWays{reflinksAllowed.load(), hardLinksAllowed.load()}; }

// No cleanup is needed here: PlaceToTemp and RenameInto each remove the temporary file when they
// fail.
Result<PlaceWay> PlaceFileAtomic(const std::string& src, const std::string& dst, const Ctx& stop) {
  auto tmp = PlaceToTemp(src, dst, false, stop);
  if (!tmp) return Fail(tmp.error());
  if (Error err = RenameInto(tmp->path, dst)) return Fail(err);
  return tmp->way;
}

// The 5 counts "." and ".tmp", so at least one digit must follow: for base "a.pak", ".a.pak.tmp7"
// (11 characters) passes and ".a.pak.tmp" (10) does not.
bool IsTempNameOf(std::string_view name, std::string_view base) {
  // "." + base + ".tmp" + digits, as the atomic writes name them.
  if (name.size() <= base.size() + 5 || name[0] != '.' || name.substr(1, base.size()) != base) return false;
  std::string_view rest = name.substr(1 + base.size());
  if (!rest.starts_with(".tmp")) return false;
  rest.remove_prefix(4);
  return !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<std::string> ReadFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Fail(PathError("open", path, errno));
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and a partial
  // read is dropped.
  const bool failed = std::ferror(f) != 0;
  // Saved first, since fclose may change errno.
  const int err = errno;
  std::fclose(f);
  if (failed) return Fail(PathError("read", path, err));
  return out;
}

}  // namespace tov::fsutil
