#include <cstdio>
#include <cstdlib>
#include <vector>

#include <openssl/rand.h>

#include "base/strings.h"
#include "fsutil/fsutil.h"

namespace tov::fsutil {

std::string RandomHex(size_t n) {
  std::vector<unsigned char> buf(n);
  if (n > 0 && RAND_bytes(buf.data(), static_cast<int>(n)) != 1) {
    // Without randomness neither tokens nor ids can be made safely.
    std::fputs("fatal: the system's random source failed\n", stderr);
    std::abort();
  }
  return HexLower(buf.data(), n);
}

}  // namespace tov::fsutil
