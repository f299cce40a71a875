// Helpers for the mod library tests: a scratch folder, tiny VPKs, and
// archives written with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fsutil/fsutil.h"

namespace tov::mods::testing {

namespace fs = std::filesystem;

// Owns a scratch folder for as long as the object lives; the random part of the name keeps tests
// running side by side apart.
class TempDir {
 public:
  TempDir() {
    path_ = (fs::temp_directory_path() / ("tov-mods-" + fsutil::RandomHex(6))).string();
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code form does not throw on a failed removal, which inside a destructor would end
    // the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Joins by fs::path rules: an absolute name would replace the folder, not land inside it.
  std::string operator/(const std::string& name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

// Creates missing parent folders and replaces existing content. The stream is a temporary, so it
// is closed, and the data flushed, when the statement ends.
inline void WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// A missing file reads as "", the same as an empty one.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A small file that starts with the VPK signature; tag makes it unique.
inline std::string FakeVPK(const std::string& tag) {
  return std::string("\x34\x12\xAA\x55", 4) + "payload:" + tag;
}

// Sorted names of everything inside dir (recursively, relative).
inline std::vector<std::string> ListAll(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error ends the walk without throwing, so a missing dir gives an empty list.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(fs::relative(it->path(), dir).generic_string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

struct Entry {
  std::string name;
  std::string data;
  int64_t zeros = 0;  // extra zero bytes after data (for big entries)
};

// Writes a zip or 7z archive; a passphrase encrypts the zip entries.
inline void WriteArchive(const std::string& path, const std::vector<Entry>& entries, bool sevenZip = false,
                         const char* passphrase = nullptr) {
  archive* a = archive_write_new();
  if (sevenZip) {
    archive_write_set_format_7zip(a);
  } else {
    archive_write_set_format_zip(a);
    if (passphrase != nullptr) {
      archive_write_set_options(a, "zip:encryption=traditional");
      archive_write_set_passphrase(a, passphrase);
    }
  }
  // A failed ASSERT returns from this helper only, and the calling test goes on.
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  // One block of 1 MiB is reused, so a big entry needs no big buffer: zeros of 2.5 MiB go out as
  // 1, 1 and 0.5 MiB.
  const std::string zeros(1 << 20, '\0');
  for (const Entry& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, 0644);
    // The size goes into the header before the data and must equal what follows: 3 bytes of data
    // with zeros = 10 gives 13.
    archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()) + e.zeros);
    ASSERT_EQ(archive_write_header(a, en), ARCHIVE_OK) << archive_error_string(a);
    archive_write_data(a, e.data.data(), e.data.size());
    for (int64_t left = e.zeros; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, zeros.size()));
      archive_write_data(a, zeros.data(), n);
      left -= static_cast<int64_t>(n);
    }
    archive_entry_free(en);
  }
  // Closing writes the archive's closing records, so the file is complete only after this.
  archive_write_close(a);
  archive_write_free(a);
}

inline std::string TestData(const std::string& name) {
  return std::string(TOV_SOURCE_DIR) + "/tests/mods/testdata/" + name;
}
inline std::string Fixture(const std::string& rel) { return std::string(TOV_FIXTURES) + "/" + rel; }

}  // namespace tov::mods::testing
