// Unpacks one archive with the loader's archive intake and prints the
// seconds it took. Run by bench/mods.sh beside `bsdtar -x`.
//
//   bench_unpack ARCHIVE DEST_DIR
#include <chrono>
#include <cstdio>

#include "mods/extract.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_unpack ARCHIVE DEST_DIR\n");
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  auto r = tov::mods::ExtractCtx(tov::Context::Background(), argv[1], argv[2], argv[1], nullptr);
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "unpack: %s\n", r.error().text().c_str());
    return 1;
  }
  std::printf("%.3f %zu\n", secs, r->Files.size());
  return 0;
}
