#include "mods/extract.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/clean_text.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "gameinfo/gameinfo.h"
#include "mods/placeholder.h"
#include "mods/vpk.h"

namespace tov::mods {

namespace fs = std::filesystem;

Result<uint64_t> DiskFree(const std::string& dir) {
  std::error_code ec;
  auto sp = fs::space(dir, ec);
  if (ec) return Fail(fsutil::PathError("statfs", dir, ec.value()));
  return static_cast<uint64_t>(sp.available);
}

namespace {

constexpr int64_t maxVPKSize = int64_t{4} << 30;        // bytes after the signature
constexpr int64_t kMaxConfigSize = static_cast<int64_t>(gameinfo::MaxConfigSize);
constexpr size_t kFileBlock = 1 << 20;

bool endsWithCI(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && AsciiLower(s.substr(s.size() - suffix.size())) == suffix;
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string baseName(const std::string& path) {
  const size_t i = path.rfind('/');
  return i == std::string::npos ? path : path.substr(i + 1);
}

bool isVPKHeader(std::string_view b) {
  return b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0x34 &&
         static_cast<unsigned char>(b[1]) == 0x12 && static_cast<unsigned char>(b[2]) == 0xAA &&
         static_cast<unsigned char>(b[3]) == 0x55;
}

// Reads a plain file block by block (a loose VPK).
class FileReader : public BlockReader {
 public:
  explicit FileReader(std::FILE* f, std::string path) : f_(f), path_(std::move(path)), buf_(kFileBlock) {}
  Result<std::string_view> Next() override {
    const size_t n = std::fread(buf_.data(), 1, buf_.size(), f_);
    if (n == 0 && std::ferror(f_)) return Fail(fsutil::PathError("read", path_, errno));
    return std::string_view(buf_.data(), n);
  }

 private:
  std::FILE* f_;
  std::string path_;
  std::vector<char> buf_;
};

// Counts the bytes that pass and reports them; stops at the next read once
// the context is cancelled.
class progressReader : public BlockReader {
 public:
  progressReader(const Ctx& ctx, const ProgressFunc& report) : ctx_(ctx), report_(report) {}
  void reset(BlockReader* inner) { inner_ = inner; }
  int64_t total = 0;
  int64_t done = 0;

  Result<std::string_view> Next() override {
    if (ctx_ && ctx_->Cancelled()) return Fail(ctx_->Err());
    auto b = inner_->Next();
    if (!b) return b;
    done += static_cast<int64_t>(b->size());
    if (report_ && !b->empty()) report_(done, total);
    return b;
  }

 private:
  const Ctx& ctx_;
  const ProgressFunc& report_;
  BlockReader* inner_ = nullptr;
};

// Reads at most limit bytes of an entry into memory (the .gi files).
Result<std::string> readUpTo(BlockReader& r, size_t limit) {
  std::string out;
  for (;;) {
    auto b = r.Next();
    if (!b) return Fail(b.error());
    if (b->empty()) return out;
    out.append(b->data(), std::min(b->size(), limit - out.size()));
    if (out.size() >= limit) return out;
  }
}

std::string humanBytes(uint64_t n) {
  if (n >= (uint64_t{1} << 30)) return fmt::format("{:.1f} GB", static_cast<double>(n) / (1 << 30));
  return fmt::format("{:.1f} MB", static_cast<double>(n) / (1 << 20));
}

struct found {
  std::string path;
  std::string tmp;
  std::string sha256;
};
struct gi {
  std::string path;
  std::string data;
};

// A directory VPK (name_dir.vpk) whose files keep their data in numbered
// archive files (name_000.vpk, ...) is useless on its own: the game finds
// nothing behind its entries. A VPK whose directory cannot be read is left
// for the game to judge.
Error refuseWithoutItsArchives(const std::string& file, const std::string& displayName) {
  auto parts = VPKArchiveParts(file);
  if (!parts || parts->empty()) return {};
  std::string stem = baseName(slashes(displayName));
  if (endsWithCI(stem, ".vpk")) stem.resize(stem.size() - 4);
  if (endsWithCI(stem, "_dir")) stem.resize(stem.size() - 4);
  std::vector<std::string> names;
  for (int n : *parts) {
    if (names.size() == 3) break;
    names.push_back(fmt::format("{}_{:03}.vpk", stem, n));
  }
  const size_t more = parts->size() - names.size();
  return Errorf("{} holds only the index of a multi-file VPK: its data is in {}{}, which {} not there "
                "(multi-file VPKs are not supported)",
                baseName(slashes(displayName)), fmt::join(names, ", "),
                more > 0 ? fmt::format(" and {} more", more) : "", parts->size() == 1 ? "is" : "are");
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Names of the pieces of an archive split into several files: "x.7z.001",
// "x.zip.002", "x.001" (7-Zip and file splitters), "x.z01" (split ZIP),
// "x.part2.rar" and "x.r00" (multi-volume RAR). No piece can be read alone.
enum class splitPiece { None, Joinable, RarVolume };
splitPiece splitPieceOf(const std::string& fileName) {
  const std::string l = AsciiLower(baseName(slashes(fileName)));
  const size_t dot = l.rfind('.');
  if (dot == std::string::npos || dot == 0) return splitPiece::None;
  const std::string_view ext = std::string_view(l).substr(dot + 1);
  if (ext.size() == 3 && allDigits(ext)) return splitPiece::Joinable;
  if (ext.size() == 3 && ext[0] == 'z' && allDigits(ext.substr(1))) return splitPiece::Joinable;
  if (ext.size() == 3 && ext[0] == 'r' && allDigits(ext.substr(1))) return splitPiece::RarVolume;
  if (ext == "rar") {
    const size_t part = l.rfind(".part", dot);
    if (part != std::string::npos && allDigits(std::string_view(l).substr(part + 5, dot - part - 5))) {
      return splitPiece::RarVolume;
    }
  }
  return splitPiece::None;
}

Error splitArchiveError(splitPiece piece, const std::string& fileName) {
  const std::string name = baseName(slashes(fileName));
  if (piece == splitPiece::RarVolume) {
    return Errorf("{} is one part of a RAR archive split into several files, which the loader can't read: "
                  "extract it yourself (all parts in one folder) and add the .vpk",
                  name);
  }
  return Errorf("{} is one piece of an archive split into several files, which the loader can't read: "
                "join the pieces into one archive first (7-Zip can do it) and add that",
                name);
}

void removeAll(const std::vector<found>& vpks) {
  for (const found& f : vpks) std::remove(f.tmp.c_str());
}

}  // namespace

bool IsModFileName(std::string_view name) {
  const std::string n(name);
  for (std::string_view ext : {".zip", ".vpk", ".rar", ".7z", ".gi"}) {
    if (endsWithCI(n, ext)) return true;
  }
  return false;
}

ArchiveKind archiveKind(std::string_view h) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(h[i]); };
  if (h.size() >= 4 && h[0] == 'P' && h[1] == 'K' &&
      ((at(2) == 3 && at(3) == 4) || (at(2) == 5 && at(3) == 6))) {
    return ArchiveKind::Zip;
  }
  if (h.size() >= 6 && h.substr(0, 2) == "7z" && at(2) == 0xBC && at(3) == 0xAF && at(4) == 0x27 &&
      at(5) == 0x1C) {
    return ArchiveKind::SevenZip;
  }
  if (h.size() >= 4 && h.substr(0, 4) == "Rar!") return ArchiveKind::Rar;
  if (isVPKHeader(h)) return ArchiveKind::VPK;
  return ArchiveKind::None;
}

bool isVPKEntry(std::string name) {
  const std::string base = baseName(slashes(std::move(name)));
  return !base.empty() && base[0] != '.' && endsWithCI(base, ".vpk");
}

std::string sanitizeVPKName(const std::string& name) {
  const std::string base = baseName(slashes(name));
  std::string out;
  bool inRun = false;
  for (char c : base) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == ' ' || c == '-';
    if (ok) {
      out.push_back(c);
      inRun = false;
    } else if (!inRun) {
      out.push_back('_');
      inRun = true;
    }
  }
  const size_t b = out.find_first_not_of(". ");
  if (b == std::string::npos) {
    out.clear();
  } else {
    out = out.substr(b, out.find_last_not_of(". ") - b + 1);
  }
  if (out.empty()) out = "mod";
  if (!endsWithCI(out, ".vpk")) out += ".vpk";
  // Short enough for any file system's name limit (a name of thousands of
  // characters fails to open, and its error would echo it whole).
  if (out.size() > kMaxNameChars) {
    const std::string ext = out.substr(out.size() - 4);
    out.resize(kMaxNameChars - ext.size());
    out.erase(out.find_last_not_of(". ") + 1);
    if (out.empty()) out = "mod";
    out += ext;
  }
  return out;
}

Error extractVPKTo(BlockReader& r, const std::string& dest, const std::string& displayName,
                   std::string* sha256, bool cloned) {
  std::string head;
  std::string_view rest;
  while (head.size() < 4) {
    auto b = r.Next();
    if (!b) return b.error();
    if (b->empty()) break;
    const size_t take = std::min(b->size(), 4 - head.size());
    head.append(b->data(), take);
    rest = b->substr(take);
  }
  if (!isVPKHeader(head)) return Errorf("{} is not a valid VPK", displayName);

  // The hash is taken on the way in, on the writer's thread, so that placing
  // the file later reads none of it.
  fsutil::HashingWriter out;
  if (Error err = out.Open(dest)) return err;
  if (cloned) out.WriteBackEarly();
  auto fail = [&](Error err) {
    out.Abort();
    return err;
  };
  if (Error err = out.Write(head)) return fail(err);
  int64_t copied = 0;
  for (;;) {
    if (!rest.empty()) {
      if (copied + static_cast<int64_t>(rest.size()) > maxVPKSize) {
        return fail(Errorf("{} is larger than 4 GiB, more than a VPK can hold", displayName));
      }
      if (Error err = out.Write(rest)) return fail(err);
      copied += static_cast<int64_t>(rest.size());
    }
    auto b = r.Next();
    if (!b) return fail(b.error());
    if (b->empty()) break;
    rest = *b;
  }
  auto hash = out.Finish();
  if (!hash) return hash.error();
  if (sha256 != nullptr) *sha256 = *hash;
  // Store files are never written again: placing may give them a second
  // name in the game folder, and nothing must change them through it.
  if (Error err = fsutil::MakeReadOnly(dest)) {
    std::error_code ec;
    fsutil::RemoveFile(dest, ec);
    return err;
  }
  return {};
}

void RememberHashes(const std::string& dir, const Extracted& got) {
  for (size_t i = 0; i < got.Files.size() && i < got.Hashes.size(); i++) {
    const std::string path = fsutil::JoinPath(dir, got.Files[i]);
    if (auto info = fsutil::Stat(path)) fsutil::SetHashCache(path, *info, got.Hashes[i]);
  }
  (void)fsutil::SaveHashCache();
}

namespace {

// Whether the disks hold the VPKs twice over: once unpacked into the store,
// once copied into the addons folder by the apply that follows (which shares
// the blocks on a file system with reflinks and places a second name of the
// store's file where hard links work).
Error checkRoom(uint64_t total, const std::string& dest, const Room& room, fsutil::CopyCost cost) {
  const std::string& placeDir = room.placeDir;
  const uint64_t storeNeed = cost == fsutil::CopyCost::kSameFileSystem ? 2 * total : total;
  if (auto free = room.diskFree(dest); free && storeNeed > *free) {
    if (storeNeed == total) {
      return Errorf("the archive unpacks to {} of VPKs but the disk has only {} free", humanBytes(total),
                    humanBytes(*free));
    }
    return Errorf("the archive unpacks to {} of VPKs, copied once more into the game folder, "
                  "but the disk has only {} free for both",
                  humanBytes(total), humanBytes(*free));
  }
  if (cost != fsutil::CopyCost::kOtherFileSystem) return {};
  std::string gameSide = placeDir;
  std::error_code ec;
  while (!fs::exists(gameSide, ec) && fs::path(gameSide).has_parent_path() &&
         fs::path(gameSide).parent_path() != fs::path(gameSide)) {
    gameSide = fs::path(gameSide).parent_path().string();
  }
  if (auto free = room.diskFree(gameSide); free && total > *free) {
    return Errorf("the archive's {} of VPKs don't fit into the game folder: its disk has only {} free",
                  humanBytes(total), humanBytes(*free));
  }
  return {};
}

}  // namespace

Result<Extracted> ExtractCtx(const Ctx& ctx, const std::string& src, const std::string& dest,
                             const std::string& fallbackName, const ProgressFunc& progress,
                             const Room& room) {
  std::string head(8, '\0');
  {
    fsutil::FilePtr f(std::fopen(src.c_str(), "rb"));
    if (!f) return Fail(fsutil::PathError("open", src, errno));
    head.resize(std::fread(head.data(), 1, head.size(), f.get()));
  }
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return Fail(fsutil::PathError("mkdir", dest, ec.value()));
  const ArchiveKind kind = archiveKind(head);
  progressReader pr(ctx, progress);
  // Where the apply that follows clones the VPKs, each clone would wait
  // for its file's bytes to reach the disk: they are sent while unpacking.
  const fsutil::CopyCost cost =
      room.placeDir.empty() ? fsutil::CopyCost::kShared : room.copyCost(dest, room.placeDir);
  const bool cloned = !room.placeDir.empty() && cost == fsutil::CopyCost::kShared;

  if (kind == ArchiveKind::VPK) {
    const std::string name = sanitizeVPKName(fallbackName);
    fsutil::FilePtr f(std::fopen(src.c_str(), "rb"));
    if (!f) return Fail(fsutil::PathError("open", src, errno));
    if (auto info = fsutil::Stat(src)) pr.total = info->size;
    FileReader fr(f.get(), src);
    pr.reset(&fr);
    const std::string out = fsutil::JoinPath(dest, name);
    std::string sha;
    if (Error err = extractVPKTo(pr, out, baseName(slashes(fallbackName)), &sha, cloned)) return Fail(err);
    if (Error err = refuseWithoutItsArchives(out, fallbackName)) {
      std::remove(out.c_str());
      return Fail(err);
    }
    return Extracted{{name}, "", {sha}};
  }

  const splitPiece piece = splitPieceOf(fallbackName);
  if (kind == ArchiveKind::None) {
    if (piece != splitPiece::None) return Fail(splitArchiveError(piece, fallbackName));
    auto bad = Error::New("not a .zip, .rar, .7z, .vpk or gameinfo.gi file");
    if (!endsWithCI(fallbackName, ".gi")) return Fail(bad);
    auto info = fsutil::Stat(src);
    if (!info || info->size > kMaxConfigSize) return Fail(bad);
    auto text = fsutil::ReadFile(src);
    if (!text || gameinfo::CheckConfig(*text)) return Fail(bad);
    if (Error err = fsutil::WriteFileAtomic(fsutil::JoinPath(dest, "gameinfo.gi"), *text)) return Fail(err);
    return Extracted{{}, "gameinfo.gi"};
  }

  pr.total = vpkBytes(kind, src);
  // An archive whose VPKs cannot fit is refused before anything is written
  // (a "zip bomb" of many huge entries fails here, not on a full disk).
  if (pr.total > 0) {
    if (Error err = checkRoom(static_cast<uint64_t>(pr.total), dest, room, cost)) return Fail(err);
  }

  std::vector<found> vpks;
  std::vector<gi> gis;
  std::vector<std::string> nested, others;
  bool sawEncrypted = false;
  Error walkErr = walkArchive(kind, src, [&](ArchiveEntry& e) -> Error {
    if (ctx && ctx->Cancelled()) return ctx->Err();
    const std::string path = slashes(e.name);
    const std::string base = baseName(path);
    if (base.empty() || base[0] == '.') return {};
    const std::string l = AsciiLower(base);
    if (e.encrypted) sawEncrypted = true;
    const bool isVPK = endsWithCI(l, ".vpk"), isGI = endsWithCI(l, ".gi");
    if (isVPK) {
      // "name_123.vpk": one of the game's numbered archive parts.
      if (l.size() >= 9 && l[l.size() - 8] == '_' && std::isdigit(static_cast<unsigned char>(l[l.size() - 7])) &&
          std::isdigit(static_cast<unsigned char>(l[l.size() - 6])) &&
          std::isdigit(static_cast<unsigned char>(l[l.size() - 5]))) {
        return Errorf("{} is part of a multi-file VPK, which is not supported", base);
      }
    }
    if ((isVPK || isGI) && e.encrypted) return ErrEncryptedArchive;
    if (isVPK) {
      const std::string tmp = fsutil::JoinPath(dest, fmt::format(".extract-{}.tmp", vpks.size()));
      pr.reset(e.reader);
      std::string sha;
      if (Error err = extractVPKTo(pr, tmp, path, &sha, cloned)) return err;
      vpks.push_back(found{path, tmp, sha});
      return {};
    }
    if (isGI) {
      auto data = readUpTo(*e.reader, kMaxConfigSize + 1);
      if (!data) return data.error();
      gis.push_back(gi{path, std::move(*data)});
      return {};
    }
    if (endsWithCI(l, ".7z") || endsWithCI(l, ".rar") || endsWithCI(l, ".zip")) {
      nested.push_back(base);
      return {};
    }
    if (others.size() < 4) others.push_back(base);
    return {};
  });
  if (walkErr) {
    removeAll(vpks);
    // The first piece of a split archive starts like a whole one and fails
    // half-way; a piece that reads as a whole archive is taken as one.
    const bool stopped = ctx && ctx->Cancelled();
    if (piece != splitPiece::None && !stopped && !walkErr.Is(ErrEncryptedArchive)) {
      return Fail(splitArchiveError(piece, fallbackName));
    }
    return Fail(walkErr);
  }
  // The walk refuses numbered archive files, so any a VPK needs are missing.
  for (const found& f : vpks) {
    if (Error err = refuseWithoutItsArchives(f.tmp, f.path)) {
      removeAll(vpks);
      return Fail(err);
    }
  }

  const gi* chosen = nullptr;
  for (const gi& g : gis) {
    if (AsciiLower(baseName(g.path)) != "gameinfo.gi") continue;
    if (chosen == nullptr ||
        std::count(g.path.begin(), g.path.end(), '/') < std::count(chosen->path.begin(), chosen->path.end(), '/')) {
      chosen = &g;
    }
  }
  if (chosen == nullptr && gis.size() == 1) chosen = &gis[0];
  if (chosen != nullptr) {
    Error err = gameinfo::CheckConfig(chosen->data);
    if (!err) err = fsutil::WriteFileAtomic(fsutil::JoinPath(dest, "gameinfo.gi"), chosen->data);
    if (err) {
      removeAll(vpks);
      return Fail(err);
    }
  }

  if (vpks.empty() && chosen == nullptr) {
    // Whatever else it holds, a password stands between the user and it.
    if (sawEncrypted) return Fail(ErrEncryptedArchive);
    // What a piece of a split archive lists says little of the whole.
    if (piece != splitPiece::None) return Fail(splitArchiveError(piece, fallbackName));
    if (gis.size() > 1) {
      return Fail(Errorf("the archive has {} .gi files and none is named gameinfo.gi: add the one you want as a file",
                         gis.size()));
    }
    if (!nested.empty()) {
      return Fail(Errorf("no .vpk in the archive (it contains {}: extract it and add the .vpk)",
                         fmt::join(nested, ", ")));
    }
    if (!others.empty()) {
      const bool more = others.size() > 3;
      if (more) others.resize(3);
      return Fail(Errorf("no .vpk or gameinfo.gi file found in the archive (it contains {}{}): the loader can't install it",
                         fmt::join(others, ", "), more ? " and more" : ""));
    }
    return Fail(Error::New("no .vpk or gameinfo.gi file found in the archive"));
  }

  std::stable_sort(vpks.begin(), vpks.end(),
                   [](const found& a, const found& b) { return AsciiLower(a.path) < AsciiLower(b.path); });
  Extracted out;
  std::set<std::string> taken;
  for (size_t i = 0; i < vpks.size(); i++) {
    std::string name = sanitizeVPKName(baseName(vpks[i].path));
    while (taken.contains(AsciiLower(name))) name = fmt::format("{}_{}", i + 1, name);
    taken.insert(AsciiLower(name));
    ec = fsutil::Rename(vpks[i].tmp, fsutil::JoinPath(dest, name));
    if (ec) {
      Error err = fsutil::PathError("rename", vpks[i].tmp, ec.value());
      removeAll(vpks);
      for (const std::string& n : out.Files) std::remove(fsutil::JoinPath(dest, n).c_str());
      return Fail(err);
    }
    out.Files.push_back(name);
    out.Hashes.push_back(vpks[i].sha256);
  }
  if (chosen != nullptr) out.Config = "gameinfo.gi";
  return out;
}

}  // namespace tov::mods
