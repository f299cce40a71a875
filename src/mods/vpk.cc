#include "mods/vpk.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <memory>

#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "mods/placeholder.h"

namespace tov::mods {

namespace {

constexpr uint32_t maxVPKTree = 64u << 20;
constexpr int64_t maxVPKFiles = 1 << 20;

// Reads at most `left` bytes of a file through a 4 KiB buffer.
class TreeReader {
 public:
  TreeReader(std::FILE* f, uint32_t size) : f_(f), left_(size) {}

  // Reads one zero-terminated string; false when the tree ends first.
  bool str(std::string& out) {
    out.clear();
    for (;;) {
      if (pos_ == len_ && !fill()) return false;
      const char* b = buf_ + pos_;
      const char* z = static_cast<const char*>(std::memchr(b, '\0', len_ - pos_));
      if (z != nullptr) {
        out.append(b, z);
        pos_ += static_cast<size_t>(z - b) + 1;
        return true;
      }
      out.append(b, len_ - pos_);
      pos_ = len_;
    }
  }
  bool bytes(unsigned char* out, size_t n) {
    while (n > 0) {
      if (pos_ == len_ && !fill()) return false;
      const size_t take = std::min(n, len_ - pos_);
      std::memcpy(out, buf_ + pos_, take);
      out += take;
      pos_ += take;
      n -= take;
    }
    return true;
  }
  bool skip(size_t n) {
    while (n > 0) {
      if (pos_ == len_ && !fill()) return false;
      const size_t take = std::min(n, len_ - pos_);
      pos_ += take;
      n -= take;
    }
    return true;
  }

 private:
  bool fill() {
    if (left_ == 0) return false;
    const size_t want = std::min<size_t>(sizeof buf_, left_);
    len_ = std::fread(buf_, 1, want, f_);
    pos_ = 0;
    left_ -= static_cast<uint32_t>(len_);
    if (len_ < want) left_ = 0;  // the file ended inside the tree
    return len_ > 0;
  }

  std::FILE* f_;
  uint32_t left_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

uint32_t u32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

Json VPKSummary::ToJSON() const {
  Json j;
  j["files"] = Files;
  j["folders"] = Folders;
  return j;
}

namespace {

// One file of a VPK's directory tree as stored: extension, folder and name
// ("" and " " both stand for none), and its 18-byte entry.
struct TreeFile {
  const std::string& ext;
  const std::string& dir;
  const std::string& name;
  const unsigned char* entry;
};

// Walks a VPK's directory tree, calling visit for every file.
Error walkVPKTree(const std::string& path, const std::function<void(const TreeFile&)>& visit) {
  fsutil::FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return Error::New("not a VPK");
  unsigned char h[12];
  if (std::fread(h, 1, 12, f.get()) != 12 || u32(h) != vpkMagic) return Error::New("not a VPK");
  const uint32_t version = u32(h + 4), treeSize = u32(h + 8);
  if (version != 1 && version != 2) return Error::New("unknown VPK version");
  if (version == 2) {
    unsigned char skip[16];
    if (std::fread(skip, 1, 16, f.get()) != 16) return Error::New("truncated VPK header");
  }
  if (treeSize > maxVPKTree) return Error::New("VPK directory too large");

  TreeReader r(f.get(), treeSize);
  int64_t files = 0;
  std::string ext, dir, name;
  const Error truncated = Error::New("truncated VPK directory");
  for (;;) {
    if (!r.str(ext)) return truncated;
    if (ext.empty()) return {};
    for (;;) {
      if (!r.str(dir)) return truncated;
      if (dir.empty()) break;
      for (;;) {
        if (!r.str(name)) return truncated;
        if (name.empty()) break;
        unsigned char e[18];
        if (!r.bytes(e, 18) || (e[16] | (e[17] << 8)) != 0xFFFF) return Error::New("broken VPK directory entry");
        const size_t preload = e[4] | (e[5] << 8);
        if (!r.skip(preload)) return truncated;
        if (++files > maxVPKFiles) return Error::New("too many files in VPK");
        visit(TreeFile{ext, dir, name, e});
      }
    }
  }
}

}  // namespace

Result<VPKSummary> SummarizeVPK(const std::string& path) {
  std::map<std::string, int64_t> perFolder;
  int64_t files = 0;
  Error err = walkVPKTree(path, [&](const TreeFile& f) {
    ++files;
    std::string folder = std::string(Trim(f.dir, "/ "));
    if (folder.empty()) folder = "(top level)";
    perFolder[folder]++;
  });
  if (err) return Fail(err);
  std::vector<std::pair<std::string, int64_t>> counts(perFolder.begin(), perFolder.end());
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  VPKSummary s;
  s.Files = files;
  for (size_t i = 0; i < counts.size() && i < 3; i++) s.Folders.push_back(counts[i].first);
  return s;
}

Result<std::set<int>> VPKArchiveParts(const std::string& path) {
  // An entry's archive index names the numbered file (name_NNN.vpk) that
  // holds its data; 0x7FFF means the directory file itself.
  constexpr int kInDirectory = 0x7FFF;
  std::set<int> parts;
  Error err = walkVPKTree(path, [&](const TreeFile& f) {
    const unsigned char* e = f.entry;
    const int archive = e[6] | (e[7] << 8);
    const uint32_t length = u32(e + 12);
    if (archive != kInDirectory && length > 0) parts.insert(archive);
  });
  if (err) return Fail(err);
  return parts;
}

Result<std::vector<std::string>> VPKPaths(const std::string& path) {
  std::vector<std::string> out;
  Error err = walkVPKTree(path, [&](const TreeFile& f) {
    // The tree writes "no folder" and "no extension" as a single space.
    std::string p(Trim(f.dir, "/\\ "));
    if (!p.empty()) p += '/';
    p += f.name;
    const std::string_view ext = Trim(f.ext, " ");
    if (!ext.empty()) {
      p += '.';
      p += ext;
    }
    for (char& c : p) {
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A name with a line break or another control character names no game
    // file (and would break the one-path-a-line list).
    if (std::none_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      out.push_back(std::move(p));
    }
  });
  if (err) return Fail(err);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tov::mods
