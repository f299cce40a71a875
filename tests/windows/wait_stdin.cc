// A stand-in game for the process tests: runs until its standard input
// closes, so the test decides exactly when it ends.
#include <cstdio>

int main() {
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}
