// The /proc scan behind IsGameRunning and GamePIDs. It runs once a second
// from the match watcher and on every status build, so it reads as little
// as it can: processes without an executable are passed over after one
// call, the others cost one small read of "stat", and "cmdline" is read only
// for user processes whose command name is not already the game's.
#include "platform/linux/proc_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "base/strings.h"

namespace tov::platform {

namespace {

// Reads up to cap bytes of a /proc file relative to dirfd; empty on failure
// (the process may have ended between listing and reading).
std::string_view readSmall(int dirfd, const char* rel, char* buf, size_t cap) {
  int fd = ::openat(dirfd, rel, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t n;
  do {
    n = ::read(fd, buf, cap);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n > 0 ? std::string_view(buf, static_cast<size_t>(n)) : std::string_view();
}

struct StatFields {
  std::string_view comm;
  char state = 0;
  long ppid = -1;
  long pid = -1;
};

// "pid (comm) state ppid ...": comm may hold spaces and parentheses, so it
// runs from the first '(' to the last ')'.
bool parseStat(std::string_view stat, StatFields* out) {
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  std::from_chars(stat.data(), stat.data() + open, out->pid);
  out->comm = stat.substr(open + 1, close - open - 1);
  std::string_view rest = stat.substr(close + 1);
  if (rest.size() < 3 || rest[0] != ' ') return false;
  out->state = rest[1];
  rest.remove_prefix(2);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::from_chars(rest.data(), rest.data() + rest.size(), out->ppid);
  return true;
}

// Kernel threads have no command line worth reading: kthreadd (pid 2) and
// its children.
bool isKernelThread(const StatFields& f) { return f.pid == 2 || f.ppid == 2; }

bool notRunning(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

std::string_view firstArg(std::string_view cmdline) {
  size_t nul = cmdline.find('\0');
  return nul == std::string_view::npos ? cmdline : cmdline.substr(0, nul);
}

// Reads the files of one /proc/<pid> entry and decides.
bool checkProcess(int procfd, std::string_view pidName) {
  char rel[64];
  char statBuf[512];
  char cmdBuf[4096];
  if (pidName.size() + sizeof("/cmdline") > sizeof(rel)) return false;
  std::memcpy(rel, pidName.data(), pidName.size());
  // Kernel threads, zombies and exiting processes have no executable, and
  // none of them is a running game. Asking for the link is one call where
  // reading "stat" is three, and kernel threads are often most of /proc.
  std::memcpy(rel + pidName.size(), "/exe", sizeof("/exe"));
  char link[1];
  if (::readlinkat(procfd, rel, link, sizeof(link)) < 0 && errno == ENOENT) return false;
  std::memcpy(rel + pidName.size(), "/stat", sizeof("/stat"));
  std::string_view stat = readSmall(procfd, rel, statBuf, sizeof(statBuf));
  StatFields f;
  if (!parseStat(stat, &f) || notRunning(f.state)) return false;
  if (IsGameImageName(f.comm)) return true;
  if (isKernelThread(f)) return false;
  std::memcpy(rel + pidName.size(), "/cmdline", sizeof("/cmdline"));
  return IsGameImageName(firstArg(readSmall(procfd, rel, cmdBuf, sizeof(cmdBuf))));
}

}  // namespace

bool IsGameImageName(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  if (sep != std::string_view::npos) path.remove_prefix(sep + 1);
  return EqualFold(path, kGameImageName);
}

bool IsGameProcess(std::string_view stat, std::string_view cmdline) {
  StatFields f;
  if (!parseStat(stat, &f) || notRunning(f.state)) return false;
  if (IsGameImageName(f.comm)) return true;
  if (isKernelThread(f)) return false;
  return IsGameImageName(firstArg(cmdline));
}

std::set<uint32_t> ScanGamePIDs(const char* procRoot) {
  std::set<uint32_t> pids;
  int procfd = ::open(procRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procfd < 0) return pids;
  DIR* dir = ::fdopendir(procfd);
  if (dir == nullptr) {
    ::close(procfd);
    return pids;
  }
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    uint32_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid == 0) continue;
    if (checkProcess(procfd, name)) pids.insert(pid);
  }
  ::closedir(dir);  // also closes procfd
  return pids;
}

bool IsGamePID(uint32_t pid, const char* procRoot) {
  if (pid == 0) return false;
  int procfd = ::open(procRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procfd < 0) return false;
  const std::string name = std::to_string(pid);
  bool game = checkProcess(procfd, name);
  ::close(procfd);
  return game;
}

}  // namespace tov::platform
