#include "app/page_codes.h"

#include <algorithm>

#include "base/crypto.h"
#include "fsutil/fsutil.h"

namespace tov::app {

namespace {

// Codes alive at once: a few windows opened in quick succession.
constexpr size_t kMaxCodes = 8;

}  // namespace

std::string PageCodes::Mint(const Time& now) {
  std::string code = fsutil::RandomHex(16);
  std::lock_guard lock(mu_);
  std::erase_if(codes_, [&](const Code& c) { return !now.Before(c.until); });
  if (codes_.size() >= kMaxCodes) codes_.erase(codes_.begin());
  codes_.push_back({code, now.Add(kLifetime)});
  return code;
}

bool PageCodes::Redeem(const std::string& code, const Time& now) {
  std::lock_guard lock(mu_);
  bool ok = false;
  for (auto it = codes_.begin(); it != codes_.end(); ++it) {
    // Compared in constant time, like the token.
    if (!crypto::ConstantTimeEqual(it->text, code)) continue;
    ok = now.Before(it->until);
    codes_.erase(it);
    break;
  }
  return ok;
}

}  // namespace tov::app
