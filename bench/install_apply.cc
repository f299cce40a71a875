// Installs one archive of VPKs with the loader's archive intake into a
// store, places the VPKs with the loader's pak placement, then forgets the
// hash cache (a restart, with the cache file kept in DATA/cache) and places
// them again in reverse order. Prints "unpack SECONDS CPU_SECONDS" (user
// and system time of all threads), "apply SECONDS READS" and "restart
// SECONDS READS" (READS: VPK files hashed during that step). Run by
// bench/install_apply.sh.
//
//   bench_install_apply ARCHIVE DATA_DIR ADDONS_DIR
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "timing.h"
#include "fsutil/fsutil.h"
#include "mods/extract.h"
#include "mods/paks.h"

using namespace tov;

namespace {

// User and system seconds of the whole process so far, every thread counted.
double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_install_apply ARCHIVE DATA_DIR ADDONS_DIR\n");
    return 2;
  }
  const std::string data = argv[2], addons = argv[3];
  fsutil::UseHashCacheFile(data + "/cache/hashes.json");
  mods::Store store{data + "/mods"};
  mods::State st;
  Error failed;
  const double cpu0 = cpuSeconds();
  double secs = bench::Seconds([&] {
    auto got = mods::ExtractCtx(Context::Background(), argv[1], store.ModDir("m") + ".new", "mods.zip", nullptr,
                                mods::Room{.placeDir = addons});
    if (!got) {
      failed = got.error();
      return;
    }
    std::rename((store.ModDir("m") + ".new").c_str(), store.ModDir("m").c_str());
    mods::RememberHashes(store.ModDir("m"), *got);
    mods::Mod m;
    m.ID = "m";
    m.Name = "m";
    m.Enabled = true;
    m.Files = got->Files;
    st.AddMod(m);
  });
  if (failed) {
    std::fprintf(stderr, "unpack: %s\n", failed.text().c_str());
    return 1;
  }
  std::printf("unpack %.3f %.3f\n", secs, cpuSeconds() - cpu0);
  uint64_t reads = fsutil::HashFileReads();
  secs = bench::Seconds([&] { failed = store.Apply(st, addons); });
  if (failed) {
    std::fprintf(stderr, "apply: %s\n", failed.text().c_str());
    return 1;
  }
  std::printf("apply %.3f %llu\n", secs, static_cast<unsigned long long>(fsutil::HashFileReads() - reads));
  fsutil::ClearHashCache();
  fsutil::UseHashCacheFile(data + "/cache/hashes.json");
  std::reverse(st.Mods[0].Files.begin(), st.Mods[0].Files.end());
  reads = fsutil::HashFileReads();
  secs = bench::Seconds([&] { failed = store.Apply(st, addons); });
  if (failed) {
    std::fprintf(stderr, "apply after restart: %s\n", failed.text().c_str());
    return 1;
  }
  std::printf("restart %.3f %llu\n", secs, static_cast<unsigned long long>(fsutil::HashFileReads() - reads));
  return 0;
}
