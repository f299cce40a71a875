// The child side of the interrupted-swap test: swaps EXE.new in for EXE the
// way an update does. Between keeping the previous program and the rename it
// prints "kept" and waits there to be killed, unless given --through. A
// program of its own, so that test discovery never sees it as a test.
//
//   tov_swap_step EXE [--through]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "selfupdate/selfupdate.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool through = argc > 2 && std::string(argv[2]) == "--through";
  tov::Error err = tov::selfupdate::Swap(argv[1], [through] {
    if (through) return;
    std::puts("kept");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  });
  if (err) std::fprintf(stderr, "%s\n", err.text().c_str());
  return err ? 1 : 0;
}
