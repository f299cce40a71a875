// Archive readers convert entry names through the C library's current
// character set; in the plain "C" locale every non-ASCII name is lost. This
// switches the calling thread to UTF-8 for as long as the guard lives.
#pragma once

namespace tov::mods {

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
