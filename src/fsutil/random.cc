#include <cstdio>
#include <cstdlib>
#include <vector>

#include <openssl/rand.h>

#include "fsutil/fsutil.h"

namespace tov::fsutil {

std::string RandomHex(size_t n) {
  std::vector<unsigned char> buf(n);
  if (n > 0 && RAND_bytes(buf.data(), static_cast<int>(n)) != 1) {
    // Without randomness neither tokens nor ids can be made safely.
    std::fputs("fatal: the system's random source failed\n", stderr);
    std::abort();
  }
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = digits[buf[i] >> 4];
    out[2 * i + 1] = digits[buf[i] & 15];
  }
  return out;
}

}  // namespace tov::fsutil
