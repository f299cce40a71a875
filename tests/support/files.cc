#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/crypto.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"
#ifdef _WIN32
#include <windows.h>

#include "base/wide_windows.h"
#endif

namespace tov::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // A random name taken only when no one has it (what mkdtemp does, which
  // Windows lacks), then narrowed to the user.
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; attempt++) {
    unsigned char r[6];
    if (!crypto::RandomBytes(r, sizeof r)) break;
    const fs::path p = base / ("tovtest-" + HexLower(r, sizeof r));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
      path_ = p.string();
      return;
    }
    if (ec) break;
  }
  throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void WriteTestFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  EXPECT_TRUE(f.good()) << "writing " << path;
}

void ReplaceTestFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  // The loader's placed paks may be read-only hard links of its store:
  // this name goes, the store's file stays as it was.
  fsutil::RemoveFile(path, ec);
  WriteTestFile(path, content);
}

std::string ReadTestFile(const std::string& path) {
#ifdef _WIN32
  // Opened the way that lets the program under test rename or delete the
  // file meanwhile (as a Linux reader always does): a test that polls the
  // loader's log must not stop the loader moving it aside.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
#else
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
#endif
}

std::vector<std::string> ListAll(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(fs::relative(it->path(), dir).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string FixturePath(const std::string& rel) { return std::string(TOV_FIXTURES) + "/" + rel; }

std::string ReadFixture(const std::string& rel) { return ReadTestFile(FixturePath(rel)); }

const std::string& RealVPK() {
  static const std::string data = ReadFixture("vpk/deadlock_citadel_turkish_pak01_dir.vpk");
  return data;
}

std::string TestDataPath(const std::string& area, const std::string& name) {
  return std::string(TOV_SOURCE_DIR) + "/tests/" + area + "/testdata/" + name;
}

std::string ToCRLF(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string LineWith(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return "<no " + part + ">";
  const size_t begin = text.rfind('\n', at) + 1;  // npos + 1 is 0
  std::string line = text.substr(begin, text.find('\n', at) - begin);
  if (line.ends_with('\r')) line.pop_back();
  return line.substr(line.find_first_not_of(" \t"));
}

}  // namespace tov::testing
