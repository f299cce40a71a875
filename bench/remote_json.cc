// Documents from outside (catalogs, repositories, GameBanana answers) may be
// up to 4 MiB (16 MiB for GameBanana) and may hold one object with hundreds
// of thousands of keys. Parsing must stay n log n in the number of keys: the
// 4 MiB wide object has to parse in under 0.5 s. Each row prints the time of
// ParseJSON, of a repository document whose one mod carries the same keys
// (parse plus decoding), and as the baseline the insertion-ordered parse the
// loader used before (quadratic: only up to the second argument's size);
// "per key" should stay flat as rows grow.
//
//   build/bench/bench_remote_json [largest KiB, default 4096] [largest ordered KiB, default 256]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "catalog/catalog.h"

#include "timing.h"

namespace {

// Appends "kNNNNNNN":N pairs until the text reaches the given size.
size_t appendWideObject(std::string& s, size_t bytes) {
  const size_t end = s.size() + bytes;
  size_t keys = 0;
  s += '{';
  while (s.size() + 24 < end) {
    if (keys > 0) s += ',';
    char pair[40];
    std::snprintf(pair, sizeof pair, "\"k%09zu\":%zu", keys * 7919 % 1000000007, keys);
    s += pair;
    ++keys;
  }
  s += '}';
  return keys;
}

std::string repository(size_t bytes) {
  std::string s =
      R"({"format":1,"name":"Bench","mods":[{"id":"wide","name":"Wide","version":"1",)"
      R"("url":"https://example.com/wide.zip","sha256":")" +
      std::string(64, 'a') + R"(","extra":)";
  appendWideObject(s, bytes - s.size() - 8);
  s += "}]}";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t largestKiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4096;
  const size_t largestOrderedKiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  std::printf("%8s %9s %11s %13s %15s %12s\n", "KiB", "keys", "parse (s)", "per key (us)",
              "repository (s)", "ordered (s)");
  double last = 0;
  for (size_t kib = 64; kib <= largestKiB; kib *= 4) {
    std::string wide;
    const size_t keys = appendWideObject(wide, kib * 1024);
    bool ok = true;
    const double parse = bench::Seconds([&] { ok = tov::ParseJSON(wide).has_value(); });
    const std::string repo = repository(kib * 1024);
    const double decode = bench::Seconds([&] { ok = ok && tov::catalog::ParseRepo(repo).has_value(); });
    if (!ok) {
      std::printf("parse failed at %zu KiB\n", kib);
      return 1;
    }
    std::string ordered = "-";
    if (kib <= largestOrderedKiB) {
      const double t = bench::Seconds([&] { ordered = nlohmann::ordered_json::parse(wide).dump().substr(0, 0); });
      ordered = std::to_string(t).substr(0, 7);
    }
    std::printf("%8zu %9zu %11.3f %13.3f %15.3f %12s\n", kib, keys, parse, parse * 1e6 / keys, decode,
                ordered.c_str());
    last = parse;
  }
  std::printf("largest wide object: %.3f s (target: under 0.5 s for 4096 KiB) %s\n", last,
              last < 0.5 ? "ok" : "TOO SLOW");
}
