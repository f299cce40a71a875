/*
 * Makes the random key that links phones and builds the link that carries it.
 */
#include <cstdio>
#include <cstdlib>

#include "alert/phone.h"
#include "base/crypto.h"

namespace tov::alert {

std::string NewPhoneKey() {
  unsigned char raw[16];
  if (!crypto::RandomBytes(raw, sizeof raw)) {
    // A guessable key would let anyone push alerts to the user's phones.
    std::fputs("fatal: the system's random source failed\n", stderr);
    std::abort();
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int have = 0;
  for (unsigned char b : raw) {
    bits = (bits << 8) | b;
    have += 8;
    while (have >= 6) {
      have -= 6;
      out += kAlphabet[(bits >> have) & 63];
    }
  }
  // 16 bytes are 128 bits: 21 characters take 126 of them, and the 2 left over are shifted up by 4
  // zero bits to make the 22nd.
  if (have > 0) out += kAlphabet[(bits << (6 - have)) & 63];
  return out;
}

std::string PhoneLink(const std::string& siteBase, const std::string& key) {
  return siteBase + "/alert#" + key;
}

}  // namespace tov::alert
