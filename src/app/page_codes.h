// One-use codes that open the page in the default browser. The browser is
// started with its address on a command line that every user of the machine
// can read (/proc/*/cmdline), so that address never holds the token: it
// holds a code that the page handler exchanges once for the token's cookie,
// within a minute of its making.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/time.h"

namespace tov::app {

class PageCodes {
 public:
  // How long a code stays good.
  static constexpr Duration kLifetime = std::chrono::minutes(1);

  // A new code, good until now + kLifetime.
  std::string Mint(const Time& now);
  // True once for a code made less than kLifetime before now; the code is
  // gone afterwards, used or not.
  bool Redeem(const std::string& code, const Time& now);

 private:
  struct Code {
    std::string text;
    Time until;
  };
  std::mutex mu_;
  std::vector<Code> codes_;
};

}  // namespace tov::app
