/*
 * Counts come from the kernel's /proc/self entries, read anew by each call.
 */
#include "support/threads.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tov::testing {

size_t LiveThreads() {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto it = fs::directory_iterator("/proc/self/task", ec);
  // A failed open gives 0, which no live process has, since the calling thread is counted.
  if (ec) return 0;
  return static_cast<size_t>(std::distance(it, fs::directory_iterator()));
}

size_t MappedRegions() {
  std::ifstream in("/proc/self/maps");
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n++;
  return n;
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  // Both fields are in pages: 3 resident pages of 4096 bytes give 12288.
  statm >> size >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace tov::testing
