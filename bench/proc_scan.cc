// Cost of one game-process scan (IsGameRunning runs it every second), side
// by side with two baselines: only listing /proc, and listing plus reading
// every process's stat file.
//   build/bench/bench_proc_scan [rounds]
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/linux/proc_scan.h"

namespace {

size_t listProc(bool readStat) {
  size_t n = 0;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return 0;
  char buf[512];
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    n++;
    if (!readStat) continue;
    std::string rel = std::string(e->d_name) + "/stat";
    int fd = ::openat(::dirfd(d), rel.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t r = ::read(fd, buf, sizeof buf);
      ::close(fd);
    }
  }
  ::closedir(d);
  return n;
}

double microsPerRound(int rounds, const std::function<void()>& f) {
  f();  // warm the dentry cache like a steady once-a-second poll would
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; i++) f();
  std::chrono::duration<double, std::micro> total = std::chrono::steady_clock::now() - start;
  return total.count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  size_t processes = listProc(false);
  size_t found = 0;
  double list = microsPerRound(rounds, [] { listProc(false); });
  double stat = microsPerRound(rounds, [] { listProc(true); });
  double scan = microsPerRound(rounds, [&] { found = tov::platform::ScanGamePIDs().size(); });
  std::printf("processes: %zu, game processes found: %zu, rounds: %d\n", processes, found, rounds);
  std::printf("%-34s %10.1f us\n", "baseline: list /proc", list);
  std::printf("%-34s %10.1f us\n", "baseline: list + read every stat", stat);
  std::printf("%-34s %10.1f us\n", "game scan (ScanGamePIDs)", scan);
  std::printf("game scan share of a 1 s poll: %.3f%%\n", scan / 1e4);
  return 0;
}
