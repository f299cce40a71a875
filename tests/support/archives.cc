/*
 * Writes zip or 7z files through libarchive and makes small fake VPK contents to put in them.
 * WriteArchive drives one writer in a fixed order: format and encryption, open, then a header and
 * its data for each entry, then close. A header states its entry's size before any data arrives.
 */
#include "support/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tov::testing {

// The signature is 0x55AA1234 stored low byte first.
std::string FakeVPK(const std::string& tag) { return std::string("\x34\x12\xAA\x55", 4) + "payload:" + tag; }

void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries, bool sevenZip,
                  const char* passphrase) {
  archive* a = archive_write_new();
  if (sevenZip) {
    archive_write_set_format_7zip(a);
  } else {
    archive_write_set_format_zip(a);
    // Only the zip branch looks at the passphrase; with sevenZip it is ignored.
    if (passphrase != nullptr) {
      archive_write_set_options(a, "zip:encryption=traditional");
      archive_write_set_passphrase(a, passphrase);
    }
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  const std::string zeros(1 << 20, '\0');
  for (const ArchiveEntry& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, 0644);
    // The size counts both parts: 3 bytes of data with zeros = 5 declares 8.
    archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()) + e.zeros);
    ASSERT_EQ(archive_write_header(a, en), ARCHIVE_OK) << archive_error_string(a);
    archive_write_data(a, e.data.data(), e.data.size());
    // One shared 1 MiB block is written repeatedly, so a huge entry needs little memory; 2.5 MiB
    // takes writes of 1, 1 and 0.5 MiB.
    for (int64_t left = e.zeros; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, zeros.size()));
      archive_write_data(a, zeros.data(), n);
      left -= static_cast<int64_t>(n);
    }
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace tov::testing
