// Downloads one address with the loader's download engine and SHA-256
// verification, and prints the seconds it took. Run by bench/download.sh,
// which sets it beside curl followed by sha256sum.
//
//   bench_download URL DEST SHA256 SIZE
#include <chrono>
#include <cstdio>
#include <string>

#include "fetch/fetch.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_download URL DEST SHA256 SIZE\n");
    return 2;
  }
  tov::fetch::Job job{argv[1], argv[2], tov::fetch::Checksum{"sha256", argv[3], std::stoll(argv[4])},
                      std::nullopt, false};
  auto start = std::chrono::steady_clock::now();
  tov::Error err = job.Run(tov::Context::Background(), tov::fetch::FetchConfig{});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err) {
    std::fprintf(stderr, "download failed: %s\n", err.text().c_str());
    return 1;
  }
  std::printf("%.3f\n", secs);
  return 0;
}
