#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/crypto.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"

namespace tov::fsutil {

std::string RandomHex(size_t n) {
  std::vector<unsigned char> buf(n);
  if (!crypto::RandomBytes(buf.data(), n)) {
    // Without randomness neither tokens nor ids can be made safely.
    std::fputs("fatal: the system's random source failed\n", stderr);
    std::abort();
  }
  return HexLower(buf.data(), n);
}

}  // namespace tov::fsutil
