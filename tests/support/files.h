// Files for tests: a temporary folder, writing and reading whole files,
// and the paths of the shared fixtures and of this repository's test data.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tov::testing {

// A fresh folder under the system's temporary folder, removed afterwards
// (even when a test took its permissions away).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a file (creating its folder) for test set-up; a failed write fails
// the test.
void WriteTestFile(const std::string& path, const std::string& content);
// A new file under the name, as a tool that replaces a file makes (and as a
// copy onto a read-only placed pak ends up, forced): a file placed as a
// second name of a store file is not written through.
void ReplaceTestFile(const std::string& path, const std::string& content);
// The whole file; empty when it cannot be read.
std::string ReadTestFile(const std::string& path);
// Sorted names of everything inside dir (recursively, relative, with '/').
std::vector<std::string> ListAll(const std::string& dir);

// A file of the shared real-world fixtures, by its path below the fixtures
// folder ("gameinfo/gameinfo_2026-03-14_build6395.gi").
std::string FixturePath(const std::string& rel);
// The bytes of such a fixture.
std::string ReadFixture(const std::string& rel);
// A real game VPK (Deadlock's Turkish pak01_dir), read once.
const std::string& RealVPK();
// A file of this repository's test data: tests/<area>/testdata/<name>.
std::string TestDataPath(const std::string& area, const std::string& name);

// LF line ends turned into CR LF, as the game ships its files.
std::string ToCRLF(const std::string& text);

// The first line of text that holds `part`, without its indentation and line
// end; "<no part>" when no line does. Lets a test assert the one line an
// edit changed instead of searching the whole file for a value.
std::string LineWith(const std::string& text, const std::string& part);

}  // namespace tov::testing
