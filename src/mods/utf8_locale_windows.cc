// The C runtime's locale is per thread once the thread asks for it; the
// ".UTF-8" locale (Windows 10 1803 on) makes the archive reader's
// conversions of entry names UTF-8.
#include <clocale>
#include <cstdlib>
#include <string>

#include "mods/utf8_locale.h"

namespace tov::mods {

namespace {
// Marks a guard that switched the thread to its own locale (mine_).
char switched;
}  // namespace

UTF8Locale::UTF8Locale() {
  const int before = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
  if (before == -1) return;
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  auto* saved = new std::string(old == nullptr ? "C" : old);
  if (std::setlocale(LC_CTYPE, ".UTF-8") == nullptr) {
    delete saved;
    _configthreadlocale(before);
    return;
  }
  previous_ = saved;
  mine_ = before == _ENABLE_PER_THREAD_LOCALE ? nullptr : &switched;
}

UTF8Locale::~UTF8Locale() {
  auto* saved = static_cast<std::string*>(previous_);
  if (saved == nullptr) return;
  std::setlocale(LC_CTYPE, saved->c_str());
  delete saved;
  // A thread that was not per-thread before goes back to the global locale.
  if (mine_ != nullptr) _configthreadlocale(_DISABLE_PER_THREAD_LOCALE);
}

}  // namespace tov::mods
