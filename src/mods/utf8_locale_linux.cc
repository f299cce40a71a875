/*
 * Installs a C.UTF-8 locale through uselocale, so only the calling thread's character handling
 * changes.
 */
#include "mods/utf8_locale.h"

#include <archive_entry.h>
#include <locale.h>

namespace tov::mods {

UTF8Locale::UTF8Locale() {
  locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // mine_ stays null, which tells the destructor to restore nothing.
  if (l == static_cast<locale_t>(0)) return;
  mine_ = l;
  previous_ = uselocale(l);
}

UTF8Locale::~UTF8Locale() {
  if (mine_ == nullptr) return;
  // Must precede freelocale: freeing the locale a thread still uses is undefined.
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(mine_));
}

std::string EntryName(archive_entry* e) {
  const char* p = archive_entry_pathname_utf8(e);
  if (p == nullptr) p = archive_entry_pathname(e);
  return p != nullptr ? p : "";
}

}  // namespace tov::mods
