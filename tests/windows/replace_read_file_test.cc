// Replacing a file while another program reads it: Windows refuses to
// rename over a file that is open, even when its reader shares everything,
// so a save that comes at that moment must wait for the reader.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/wide_windows.h"
#include "fsutil/fsutil.h"
#include "support/files.h"
#include "support/process.h"

namespace tov::fsutil {
namespace {

TEST(WindowsReplace, AFileBeingReadIsReplacedOnceItsReaderLetsGo) {
  testing::TempDir dir;
  const std::string path = dir / "state.json";
  testing::WriteTestFile(path, "old");
  HANDLE reader = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Error err;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    err = WriteFileAtomic(path, "new");
    done = true;
  });
  // The new content waiting beside the file means the rename is being
  // tried; the reader lets go then (a writer that gave up at its first
  // refusal is done by now, its temporary file gone).
  auto staged = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with(".state.json.tmp")) return true;
    }
    return false;
  };
  testing::WaitUntil(30, [&] { return done || staged(); });
  CloseHandle(reader);
  writer.join();
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(testing::ReadTestFile(path), "new");
}

}  // namespace
}  // namespace tov::fsutil
