// support/process.h on Windows: child programs through CreateProcess, with
// their output in files, and the game-process lock as a file lock.
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "base/strings.h"
#include "base/wide_windows.h"
#include "platform/windows/processes.h"
#include "support/files.h"
#include "support/process.h"
#include "windows/loader_end.h"
#include "windows/registry_backup.h"
#include "windows/window_of.h"

namespace tov::testing {

namespace {

HANDLE inheritableFile(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// This process's environment with env's entries added or replaced (an empty
// value removes the variable), as the block CreateProcessW takes.
std::wstring environmentBlock(const std::map<std::string, std::string>& env) {
  std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> vars(
      [](const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
  wchar_t* all = GetEnvironmentStringsW();
  for (const wchar_t* e = all; *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring kv = e;
    const size_t eq = kv.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    if (eq != std::wstring::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  FreeEnvironmentStringsW(all);
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      vars.erase(Widen(k));
    } else {
      vars[Widen(k)] = Widen(v);
    }
  }
  std::wstring block;
  for (const auto& [k, v] : vars) block += k + L"=" + v + L'\0';
  block += L'\0';
  return block;
}

// What a loader writes of the user's registry at its start: the Run key
// and the link protocol's class. A loader that a test starts holds their
// backups for its life, so tests in parallel never see each other's
// loaders there, and the prefix keeps its keys.
struct LoaderKeys {
  KeyBackup run{HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"};
  KeyBackup cls{HKEY_CURRENT_USER, L"Software\\Classes\\tovmod"};
};

// The running children by process id (support/process.h keeps only the
// id): their handles, and for a loader its hold of the registry.
struct Child {
  HANDLE handle = nullptr;
  bool loader = false;
  std::shared_ptr<LoaderKeys> keys;
};
std::mutex childrenMu;
std::map<pid_t, Child> children;  // childrenMu

Child childOf(pid_t pid) {
  std::lock_guard lock(childrenMu);
  auto it = children.find(pid);
  return it == children.end() ? Child{} : it->second;
}
HANDLE handleOf(pid_t pid) { return childOf(pid).handle; }

bool isLoader(const std::string& program) {
  return AsciiLower(std::filesystem::path(program).filename().string()) == "tovloader.exe";
}

}  // namespace

std::map<std::string, std::string> IsolatedEnv(const TempDir& dir) {
  return {{"USERPROFILE", dir / "home"}, {"HOME", dir / "home"}, {"LOCALAPPDATA", dir / "local"},
          {"APPDATA", dir / "home/AppData/Roaming"}};
}

std::string LoaderBinary() { return std::string(TOV_BINARY_DIR) + "/src/TovLoader.exe"; }

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  // The registry first, then the game: the order every test takes them in.
  std::shared_ptr<LoaderKeys> keys = isLoader(program) ? std::make_shared<LoaderKeys>() : nullptr;
  if (isLoader(program) && !GameProcessLock::HeldExclusively()) {
    gameLock_ = std::make_unique<GameProcessLock>(false);
  }
  static std::atomic<int> counter{0};
  const std::string base = std::filesystem::temp_directory_path().string() + "/tovproc-" +
                           std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  outPath_ = base + ".out";
  errPath_ = base + ".err";
  HANDLE out = inheritableFile(outPath_, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritableFile(errPath_, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE in = inheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);

  std::wstring cmd = platform::QuoteArgument(Widen(program));
  for (const auto& a : args) cmd += L" " + platform::QuoteArgument(Widen(a));
  std::wstring envBlock = environmentBlock(env);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP,
                     envBlock.data(), nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    pid_ = static_cast<pid_t>(pi.dwProcessId);
    std::lock_guard lock(childrenMu);
    children[pid_] = Child{pi.hProcess, isLoader(program), std::move(keys)};
  }
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
}

Process::~Process() {
  HANDLE h = handleOf(pid_);
  if (!reaped_ && h != nullptr) {
    TerminateProcess(h, 137);
    WaitForSingleObject(h, INFINITE);
  }
  if (h != nullptr) {
    CloseHandle(h);
    std::lock_guard lock(childrenMu);
    children.erase(pid_);
  }
  std::remove(outPath_.c_str());
  std::remove(errPath_.c_str());
}

void Process::Signal(int sig) {
  const Child c = childOf(pid_);
  if (reaped_ || c.handle == nullptr) return;
  if (sig != SIGINT && sig != SIGTERM) {
    TerminateProcess(c.handle, 128 + static_cast<UINT>(sig));
    return;
  }
  if (!c.loader) {
    // The child's own process group gets the console's break, which a
    // console program takes as a request to quit.
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
    return;
  }
  // The loader is a windowed program, with no console to get the break.
  AskLoaderToEnd(static_cast<DWORD>(pid_), c.handle);
}

bool AskLoaderToEnd(DWORD pid, HANDLE process, double seconds) {
  HWND w = nullptr;
  WaitUntil(seconds, [&] {
    return (w = WindowOf(pid, L"TovLoaderTray")) != nullptr || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  });
  if (w == nullptr) return false;
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &answer);
  SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &answer);
  return true;
}

void Process::Kill() { Signal(kKill); }

int Process::Wait(double seconds) {
  HANDLE h = handleOf(pid_);
  if (h == nullptr) return -1;
  const DWORD ms = static_cast<DWORD>(seconds * 1000);
  if (WaitForSingleObject(h, ms) != WAIT_OBJECT_0) {
    TerminateProcess(h, 137);
    WaitForSingleObject(h, INFINITE);
    reaped_ = true;
    return -1;
  }
  reaped_ = true;
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  return static_cast<int>(code);
}

bool Process::Ended() {
  if (reaped_) return true;
  HANDLE h = handleOf(pid_);
  return h != nullptr && WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

std::string Process::Stdout() const { return ReadTestFile(outPath_); }
std::string Process::Stderr() const { return ReadTestFile(errPath_); }

namespace {
std::atomic<int> exclusiveHolds{0};
}

GameProcessLock::GameProcessLock(bool exclusive) : exclusive_(exclusive) {
  const std::string path = std::filesystem::temp_directory_path().string() + "/tov-test-game-process.lock";
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    OVERLAPPED at{};
    LockFileEx(h, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at);
    fd_ = static_cast<int>(reinterpret_cast<intptr_t>(h));
  }
  if (exclusive_) exclusiveHolds++;
}

GameProcessLock::~GameProcessLock() {
  if (fd_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_)));
  if (exclusive_) exclusiveHolds--;
}

bool GameProcessLock::HeldExclusively() { return exclusiveHolds.load() > 0; }

}  // namespace tov::testing
