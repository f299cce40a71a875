// Archive readers convert entry names through the C library's current
// character set; in the plain "C" locale every non-ASCII name is lost. This
// switches the calling thread to UTF-8 for as long as the guard lives.
#pragma once

#include <string>

struct archive_entry;

namespace tov::mods {

// An entry's path in UTF-8 ("" when the archive gives none). Call it while
// a UTF8Locale lives.
std::string EntryName(archive_entry* e);

class UTF8Locale {
 public:
  UTF8Locale();
  ~UTF8Locale();
  UTF8Locale(const UTF8Locale&) = delete;
  UTF8Locale& operator=(const UTF8Locale&) = delete;

 private:
  void* previous_ = nullptr;
  void* mine_ = nullptr;
};

}  // namespace tov::mods
