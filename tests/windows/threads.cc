// What the test process holds of threads and memory on Windows: a Toolhelp
// snapshot of its threads, a walk over its address space, and its working
// set.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "support/threads.h"

namespace tov::testing {

size_t LiveThreads() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 t{};
  t.dwSize = sizeof(t);
  size_t n = 0;
  for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t)) {
    if (t.th32OwnerProcessID == self) n++;
  }
  CloseHandle(snap);
  return n;
}

size_t MappedRegions() {
  size_t n = 0;
  MEMORY_BASIC_INFORMATION m;
  for (const char* p = nullptr; VirtualQuery(p, &m, sizeof(m)) == sizeof(m);
       p = static_cast<const char*>(m.BaseAddress) + m.RegionSize) {
    if (m.State != MEM_FREE) n++;
  }
  return n;
}

size_t ResidentBytes() {
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof(c);
  return GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof(c)) ? c.WorkingSetSize : 0;
}

}  // namespace tov::testing
