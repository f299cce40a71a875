// Mod files for tests: tiny VPKs and ZIP or 7z archives written with
// libarchive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tov::testing {

// A small file that starts with the VPK signature; tag makes it unique.
std::string FakeVPK(const std::string& tag);

struct ArchiveEntry {
  std::string name;
  std::string data;
  int64_t zeros = 0;  // extra zero bytes after data (for big entries)
};

// Writes a zip or 7z archive; a passphrase encrypts the zip entries. A
// failure fails the test.
void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries, bool sevenZip = false,
                  const char* passphrase = nullptr);

}  // namespace tov::testing
