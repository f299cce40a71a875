// A stand-in game for the process tests: runs until its standard input
// closes, so the test decides exactly when it ends. Given a number of
// seconds it waits that long instead, as sleep does (for tests whose game
// runs until they kill it).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc > 1) {
    Sleep(static_cast<DWORD>(std::atoi(argv[1])) * 1000);
    return 0;
  }
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}
