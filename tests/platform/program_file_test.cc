// Which program files the package manager owns: the system's own folders,
// never /usr/local or a user's folder.
#include <gtest/gtest.h>

#include "platform/linux/program_file.h"

namespace tov::platform {
namespace {

TEST(ProgramFile, SystemFoldersBelongToThePackageManager) {
  struct Case {
    const char* path;
    bool system;
  } cases[] = {
      {"/usr/bin/tovloader", true},
      {"/usr/lib/tovloader/tovloader", true},
      {"/bin/tovloader", true},
      {"/snap/tovloader/12/bin/tovloader", true},
      {"/usr/local/bin/tovloader", false},
      {"/home/sam/Apps/tovloader", false},
      {"/opt/tovloader/tovloader", false},
      {"/usrx/tovloader", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemProgramPath(c.path), c.system) << c.path;
}

}  // namespace
}  // namespace tov::platform
