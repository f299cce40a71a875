// Installs one archive of VPKs with the loader's archive intake into a
// store, places the VPKs with the loader's pak placement, places them again
// into an empty folder the way the loader did before hard links (a reflink
// where the file system has them, else a copy), then forgets the hash cache
// (a restart, with the cache file kept in DATA/cache) and places them again
// in reverse order. Prints "unpack SECONDS CPU_SECONDS" (user and system
// time of all threads), "apply SECONDS READS BYTES WAY", "oldapply SECONDS
// READS BYTES" and "restart SECONDS READS" (READS: VPK files hashed during
// that step; BYTES: the new disk space the placed files took, measured on
// the addons folder's file system after a sync; WAY: how the first pak was
// placed). Run by bench/install_apply.sh.
//
//   bench_install_apply ARCHIVE DATA_DIR ADDONS_DIR
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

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

// Bytes in use on dir's file system once everything written has reached
// it (a file system counts delayed allocations only roughly before that).
int64_t usedBytes(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  struct statvfs sv{};
  if (::statvfs(dir.c_str(), &sv) != 0) return -1;
  return static_cast<int64_t>(sv.f_blocks - sv.f_bfree) * static_cast<int64_t>(sv.f_frsize);
}

const char* wayName(fsutil::CopyCost cost) {
  switch (cost) {
    case fsutil::CopyCost::kShared:
      return "reflink";
    case fsutil::CopyCost::kLinked:
      return "hard-link";
    default:
      return "copy";
  }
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
  // Placing after the install, the way of the day and then the old way
  // (into a folder of its own, so that each starts from nothing placed).
  struct Pass {
    const char* label;
    std::string dir;
    fsutil::PlaceWays ways;
  };
  for (const Pass& pass : {Pass{"apply", addons, {}}, Pass{"oldapply", addons + ".old", {.hardLink = false}}}) {
    std::filesystem::create_directories(pass.dir);
    fsutil::AllowPlaceWays(pass.ways);
    const char* way = wayName(fsutil::CopyCostBetween(store.ModDir("m"), pass.dir));
    mods::State fresh = st;
    const int64_t usedBefore = usedBytes(pass.dir);
    const uint64_t reads = fsutil::HashFileReads();
    secs = bench::Seconds([&] { failed = store.Apply(fresh, pass.dir); });
    if (failed) {
      std::fprintf(stderr, "%s: %s\n", pass.label, failed.text().c_str());
      return 1;
    }
    const int64_t used = usedBytes(pass.dir) - usedBefore;
    std::printf("%s %.3f %llu %lld %s\n", pass.label, secs,
                static_cast<unsigned long long>(fsutil::HashFileReads() - reads), static_cast<long long>(used), way);
    if (std::string(pass.label) == "apply") st = fresh;
  }
  fsutil::AllowPlaceWays({});
  std::error_code ec;
  std::filesystem::remove_all(addons + ".old", ec);
  fsutil::ClearHashCache();
  fsutil::UseHashCacheFile(data + "/cache/hashes.json");
  std::reverse(st.Mods[0].Files.begin(), st.Mods[0].Files.end());
  const uint64_t reads = fsutil::HashFileReads();
  secs = bench::Seconds([&] { failed = store.Apply(st, addons); });
  if (failed) {
    std::fprintf(stderr, "apply after restart: %s\n", failed.text().c_str());
    return 1;
  }
  std::printf("restart %.3f %llu\n", secs, static_cast<unsigned long long>(fsutil::HashFileReads() - reads));
  return 0;
}
