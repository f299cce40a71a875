// A large document's tree is millions of small blocks; the C library keeps
// them after they are freed unless they are handed back. One big repository
// or GameBanana answer must not leave the loader that much bigger for good.
#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "support/threads.h"

namespace tov::catalog {
namespace {

int64_t residentMiB() { return static_cast<int64_t>(testing::ResidentBytes() >> 20); }

TEST(DocumentMemory, ALargeDocumentIsGivenBackAfterDecoding) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory by design";
#endif
  // 3.5 MiB of text whose tree takes about 80 MiB: 500,000 small objects.
  std::string doc = R"({"format": 1, "name": "R", "mods": [{"id": "a", "name": "N", "version": "1",
      "url": "https://x.org/a.zip", "sha256": ")" + std::string(64, 'a') + R"(", "extra": [)";
  for (int i = 0; i < 500000; i++) doc += i == 0 ? R"({"k":0})" : R"(,{"k":0})";
  doc += "]}]}";
  const int64_t before = residentMiB();
  ASSERT_GT(before, 0) << "this system's count of resident memory";
  auto repo = ParseRepo(doc);
  ASSERT_TRUE(repo) << repo.error().text();
  EXPECT_LT(residentMiB() - before, 30);
}

}  // namespace
}  // namespace tov::catalog
