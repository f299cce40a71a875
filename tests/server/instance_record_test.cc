// A loader removes the instance record at exit only while it names it: the
// loader it started after an update may already have written its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/internal.h"
#include "server/server.h"
#include "support/files.h"

namespace tov::server {
namespace {

TEST(InstanceRecord, RemovedOnlyByTheProcessItNames) {
  struct Case {
    std::string name;
    std::string record;
    bool removed;
  } cases[] = {
      {"ours", R"({"port":47621,"pid":100})", true},
      {"a newer loader's", R"({"port":47622,"pid":200})", false},
      {"unreadable", "not json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::tov::testing::TempDir dir;
    ::tov::testing::WriteTestFile(InstancePath(dir.path()), c.record);
    RemoveInstance(dir.path(), 100);
    EXPECT_EQ(!std::filesystem::exists(InstancePath(dir.path())), c.removed);
  }
}

}  // namespace
}  // namespace tov::server
