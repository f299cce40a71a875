// Merging a mod's settings must stay linear in the size of the files: a
// mod-supplied gameinfo.gi may be up to 2 MiB. For growing numbers of keys
// this prints the time of Overlay beside the time of only parsing both files
// (the baseline); the ratio should stay flat as the size grows.
//
//   build/bench/bench_gameinfo_merge
#include <chrono>
#include <cstdio>
#include <string>

#include "gameinfo/gameinfo.h"
#include "gameinfo/internal.h"

#include "timing.h"

namespace {

std::string file(int keys, const char* value) {
  std::string s = "GameInfo\r\n{\r\n\tConVars\r\n\t{\r\n";
  for (int i = 0; i < keys; ++i) s += "\t\t\"k" + std::to_string(i % 97) + "\"\t\"" + value + "\"\r\n";
  s += "\t}\r\n}\r\n";
  return s;
}

}  // namespace

int main() {
  std::printf("%8s %10s %12s %12s %7s\n", "keys", "bytes", "parse (s)", "overlay (s)", "ratio");
  for (int keys : {10000, 40000, 160000, 400000}) {
    const std::string base = file(keys, "1");
    const std::string mod = file(keys, "22");
    const double parse = bench::Seconds([&] {
      (void)tov::gameinfo::parseGameInfo(base);
      (void)tov::gameinfo::parseGameInfo(mod);
    });
    const double overlay = bench::Seconds([&] { (void)tov::gameinfo::Overlay(base, mod); });
    std::printf("%8d %10zu %12.3f %12.3f %7.2f\n", keys, mod.size(), parse, overlay, overlay / parse);
  }
}
