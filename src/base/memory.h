// Handing freed memory back to the system. A parsed document of megabytes is
// millions of small blocks; once freed, the C library keeps them in its heaps
// (one per thread that parsed) for reuse, so one large answer would keep the
// process hundreds of megabytes bigger for good.
#pragma once

#include <cstddef>

namespace tov {

// Returns the free memory of every heap to the system (a no-op where the C
// library has no way to).
void ReleaseFreeMemory();

// Documents from this size on are released after use.
constexpr size_t kReleaseAfterBytes = 1 << 20;

// Declared before a large document's tree, releases the memory once the tree
// (declared after it, so destroyed first) is gone.
class ReleaseAfter {
 public:
  explicit ReleaseAfter(size_t documentBytes) : release_(documentBytes >= kReleaseAfterBytes) {}
  ~ReleaseAfter() {
    if (release_) ReleaseFreeMemory();
  }
  ReleaseAfter(const ReleaseAfter&) = delete;
  ReleaseAfter& operator=(const ReleaseAfter&) = delete;

 private:
  bool release_;
};

}  // namespace tov
