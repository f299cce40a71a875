// The C runtime's locale is per thread once the thread asks for it; the
// ".UTF-8" locale (Windows 10 1803 on) makes the archive reader's
// conversions of entry names UTF-8. The runtime this program is linked
// with (msvcrt) has no such locale, so names are taken in UTF-16, the form
// the archive reader keeps them in on Windows.
#include <archive_entry.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "base/wide_windows.h"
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

std::string EntryName(archive_entry* e) {
  // The UTF-8 form goes through the ANSI code page on this library's
  // Windows side and loses every name outside it.
  if (const wchar_t* w = archive_entry_pathname_w(e)) return Narrow(w);
  const char* p = archive_entry_pathname_utf8(e);
  return p != nullptr ? p : "";
}

}  // namespace tov::mods
