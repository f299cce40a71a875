#include "mods/vpk.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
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

Result<VPKSummary> SummarizeVPK(const std::string& path) {
  fsutil::FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return Fail(Errorf("not a VPK"));
  unsigned char h[12];
  if (std::fread(h, 1, 12, f.get()) != 12 || u32(h) != vpkMagic) return Fail(Error::New("not a VPK"));
  const uint32_t version = u32(h + 4), treeSize = u32(h + 8);
  if (version != 1 && version != 2) return Fail(Error::New("unknown VPK version"));
  if (version == 2) {
    unsigned char skip[16];
    if (std::fread(skip, 1, 16, f.get()) != 16) return Fail(Error::New("truncated VPK header"));
  }
  if (treeSize > maxVPKTree) return Fail(Error::New("VPK directory too large"));

  TreeReader r(f.get(), treeSize);
  std::map<std::string, int64_t> perFolder;
  int64_t files = 0;
  std::string ext, dir, name;
  const Error truncated = Error::New("truncated VPK directory");
  for (;;) {
    if (!r.str(ext)) return Fail(truncated);
    if (ext.empty()) break;
    for (;;) {
      if (!r.str(dir)) return Fail(truncated);
      if (dir.empty()) break;
      for (;;) {
        if (!r.str(name)) return Fail(truncated);
        if (name.empty()) break;
        unsigned char e[18];
        if (!r.bytes(e, 18) || (e[16] | (e[17] << 8)) != 0xFFFF) {
          return Fail(Error::New("broken VPK directory entry"));
        }
        const size_t preload = e[4] | (e[5] << 8);
        if (!r.skip(preload)) return Fail(truncated);
        if (++files > maxVPKFiles) return Fail(Error::New("too many files in VPK"));
        std::string folder(Trim(dir, "/ "));
        if (folder.empty()) folder = "(top level)";
        perFolder[folder]++;
      }
    }
  }
  std::vector<std::pair<std::string, int64_t>> counts(perFolder.begin(), perFolder.end());
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  VPKSummary s;
  s.Files = files;
  for (size_t i = 0; i < counts.size() && i < 3; i++) s.Folders.push_back(counts[i].first);
  return s;
}

}  // namespace tov::mods
