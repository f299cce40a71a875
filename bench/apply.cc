// Places every VPK of a store into an addons folder with the loader's pak
// placement, twice: the first apply (hash every source, copy every file)
// and an apply with nothing changed (must read no VPK bytes). Prints
// "first SECONDS", "again SECONDS READS" on two lines. Run by bench/mods.sh.
//
//   bench_apply STORE_DIR ADDONS_DIR
// STORE_DIR holds one folder per mod, each with the mod's .vpk files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "fsutil/fsutil.h"
#include "mods/paks.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_apply STORE_DIR ADDONS_DIR\n");
    return 2;
  }
  tov::mods::Store store{argv[1]};
  tov::mods::State st;
  std::vector<fs::path> dirs;
  for (const auto& e : fs::directory_iterator(argv[1])) dirs.push_back(e.path());
  std::sort(dirs.begin(), dirs.end());
  for (const auto& d : dirs) {
    tov::mods::Mod m;
    m.ID = d.filename().string();
    m.Name = m.ID;
    m.Enabled = true;
    for (const auto& f : fs::directory_iterator(d)) m.Files.push_back(f.path().filename().string());
    std::sort(m.Files.begin(), m.Files.end());
    st.AddMod(m);
  }
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  if (auto err = store.Apply(st, argv[2])) {
    std::fprintf(stderr, "apply: %s\n", err.text().c_str());
    return 1;
  }
  auto t1 = clock::now();
  const uint64_t reads = tov::fsutil::HashFileReads();
  st.PendingApply = true;
  if (auto err = store.Apply(st, argv[2])) {
    std::fprintf(stderr, "apply again: %s\n", err.text().c_str());
    return 1;
  }
  auto t2 = clock::now();
  std::printf("first %.3f\n", std::chrono::duration<double>(t1 - t0).count());
  std::printf("again %.6f %llu\n", std::chrono::duration<double>(t2 - t1).count(),
              static_cast<unsigned long long>(tov::fsutil::HashFileReads() - reads));
  return 0;
}
