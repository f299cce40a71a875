// Status poll under load: a loader with 200 installed mods (VPKs of 100 to
// 2,000 game paths each, many shared between mods) and 99 placed paks
// answers "GET /api/status" to wrk (8 connections, 10 s), beside the
// cheapest guarded route ("GET /api/ping") as the server's own floor. Also
// proves that polling reads no VPK: the hash cache answers every check.
// The view alone is timed at the first poll (which reads the VPKs' path
// lists once), at every poll after, and at the first poll after a reorder.
//   bench_status_poll [seconds]
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/app.h"
#include "fsutil/fsutil.h"
#include "mods/path_lists.h"
#include "mods/state.h"
#include "platform/fake/fake_platform.h"
#include "server/internal.h"
#include "server/server.h"
#include "timing.h"
#include "support/vpk_tree.h"
#include "wiring/platform_hooks.h"

using namespace tov;
namespace fs = std::filesystem;

namespace {

struct WrkResult {
  std::string p50, p99, rps;
};

WrkResult runWrk(const std::string& url, const std::string& token, int seconds, int conns = 8,
                 const std::string& extraHeader = "") {
  std::string cmd = fmt::format("wrk -t{} -c{} -d{}s --latency -H 'X-Tov-Token: {}' {} {} 2>&1", std::min(conns, 2),
                                conns, seconds, token, extraHeader.empty() ? "" : "-H '" + extraHeader + "'", url);
  WrkResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char line[512];
  while (std::fgets(line, sizeof(line), p) != nullptr) {
    std::string l = line;
    auto field = [&](const char* key) {
      auto at = l.find(key);
      if (at == std::string::npos) return std::string();
      std::string v = l.substr(at + std::strlen(key));
      v.erase(0, v.find_first_not_of(" \t"));
      v.erase(v.find_last_not_of(" \t\r\n") + 1);
      return v;
    };
    if (l.find(" 50%") != std::string::npos) r.p50 = field("50%");
    if (l.find(" 99%") != std::string::npos) r.p99 = field("99%");
    if (l.find("Requests/sec:") != std::string::npos) r.rps = field("Requests/sec:");
    if (l.find("Non-2xx") != std::string::npos || l.find("Socket errors") != std::string::npos) std::fputs(line, stdout);
  }
  ::pclose(p);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::string tmpl = "/tmp/tovbenchXXXXXX";
  const std::string root = ::mkdtemp(tmpl.data());
  const std::string dataDir = root + "/data";
  const std::string game = root + "/Deadlock";
  const std::string citadel = game + "/game/citadel";
  const std::string addons = citadel + "/addons";
  fs::create_directories(dataDir);
  fs::create_directories(addons);
  fs::copy_file(std::string(TOV_FIXTURES) + "/gameinfo/gameinfo_2026-03-14_build6395.gi", citadel + "/gameinfo.gi");
  fs::copy_file(std::string(TOV_FIXTURES) + "/gameinfo/steam_2026-03-22_build6405.inf", citadel + "/steam.inf");

  mods::State st;
  st.GameDir = game;
  st.AppliedOnce = true;
  std::mt19937 rng(42);
  // Each mod's VPK: 100 to 2,000 paths (most mods small), a third of them
  // drawn from the 300 files of one of 20 kinds that several mods replace
  // (a hero's textures, the HUD, a sound set), the rest its own.
  size_t totalPaths = 0;
  int64_t vpkBytes = 0;
  for (int i = 1; i <= 200; i++) {
    mods::Mod m;
    m.ID = fmt::format("mod{:03d}", i);
    m.Source = "local";
    m.Name = fmt::format("Benchmark mod {}", i);
    m.Version = "1.0";
    m.Enabled = i <= 99;
    m.Order = i;
    m.Files = {fmt::format("{}.vpk", m.ID)};
    m.filesNull = false;
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    const size_t count = 100 + static_cast<size_t>(1900 * u * u * u);
    std::vector<std::string> paths;
    for (size_t j = 0; j < count; j++) {
      paths.push_back(j % 3 == 0 ? fmt::format("panorama/images/kind{:02d}/shared_{:03d}_psd.vtex_c", i % 20, rng() % 300)
                                 : fmt::format("models/heroes/{}/materials/part_{:04d}.vmat_c", m.ID, j));
    }
    totalPaths += count;
    const std::string vpk = testing::VPKWithPaths(paths, 0);
    vpkBytes += static_cast<int64_t>(vpk.size());
    fs::create_directories(dataDir + "/mods/" + m.ID);
    std::ofstream(dataDir + "/mods/" + m.ID + "/" + m.Files[0], std::ios::binary) << vpk;
    st.Mods.push_back(m);
  }
  st.modsNull = false;
  std::printf("store: 200 mods, %zu paths, VPK directories %.1f MiB\n", totalPaths, vpkBytes / 1048576.0);
  std::string bytes(256 * 1024, '\0');
  for (int i = 1; i <= 99; i++) {
    for (auto& b : bytes) b = static_cast<char>(rng());
    const std::string name = fmt::format("pak{:02d}_dir.vpk", i);
    std::ofstream(addons + "/" + name, std::ios::binary) << bytes;
    mods::AppliedPak p;
    p.Name = name;
    p.Size = static_cast<int64_t>(bytes.size());
    p.SHA256 = *fsutil::SHA256File(addons + "/" + name);
    p.ModID = fmt::format("mod{:03d}", i);
    st.Applied.push_back(p);
  }
  st.appliedNull = false;
  if (Error err = st.Save(dataDir + "/state.json")) {
    std::fprintf(stderr, "state: %s\n", err.text().c_str());
    return 1;
  }

  static platform::FakePlatform fake;
  platform::SetCurrent(&fake);
  // The fake keeps the bench away from the user's Steam and sign-in entry;
  // the game check is the real /proc scan, which every status build runs.
  app::Hooks hooks = wiring::PlatformHooks(fake);
  hooks.gameRunning = [] { return platform::Native().IsGameRunning(); };
  auto [a, err] = app::NewApp(app::AppConfig{.dataDir = dataDir}, hooks, SystemClock());
  if (err) std::fprintf(stderr, "state: %s\n", err.text().c_str());
  a->SetToken(server::LoadToken(dataDir));
  if (Error e = server::Start(*a, {.preferredPort = 0})) {
    std::fprintf(stderr, "serve: %s\n", e.text().c_str());
    return 1;
  }
  const std::string base = fmt::format("http://127.0.0.1:{}", server::ReadInstancePort(dataDir));

  // The first view reads what the store's VPKs carry (the lists an older
  // loader did not keep); later ones answer from memory.
  const double firstMs = bench::Seconds([&] { a->Status(); }) * 1000;
  std::printf("first Status() after the start: %.1f ms\n", firstMs);
  int64_t listBytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dataDir + "/mods")) {
    if (e.path().extension() == ".paths") listBytes += static_cast<int64_t>(e.file_size());
  }
  std::printf("path lists kept beside the VPKs: %.1f KiB, %.1f%% of the VPKs' directories alone\n",
              listBytes / 1024.0, vpkBytes ? 100.0 * listBytes / vpkBytes : 0.0);

  // One poll fills the hash cache the way the page's first poll does.
  auto first = server::localCall("GET", base + "/api/status", a->Token());
  if (!first || first->status != 200) {
    std::fprintf(stderr, "status poll failed\n");
    return 1;
  }
  auto doc = *ParseJSON(first->body);
  std::printf("status document: %zu bytes, gameFound=%s, mods=%zu, unknownPaks=%zu\n", first->body.size(),
              doc["gameFound"].dump().c_str(), doc["mods"].size(), doc["unknownPaks"].size());

  // The view alone, one call after another: the time the state lock is held
  // is what bounds the polls of several clients.
  {
    constexpr int kCalls = 300;
    // The processor time of the whole process as well: on a busy machine
    // the wall time is mostly waiting for a processor.
    auto cpuNow = [] {
      timespec ts{};
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
      return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
    };
    auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuNow();
    size_t bytes = 0;
    for (int i = 0; i < kCalls; i++) bytes += DumpJSON(a->Status()).size();
    auto per = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kCalls;
    std::printf("Status() + encoding, single caller: %.0f us per call, %.0f us of processor time (%zu bytes)\n", per,
                (cpuNow() - cpu0) / kCalls, bytes / kCalls);
  }
  // The overlaps' share of a view while nothing changed: the key of the
  // mods taking part, compared with the kept answer's.
  {
    constexpr int kCalls = 2000;
    const mods::State now = a->StateCopy();
    mods::PathLists& lists = mods::StoreLists(mods::Store{dataDir + "/mods"});
    const double us = bench::Seconds([&] {
                        for (int i = 0; i < kCalls; i++) lists.Overlaps(now);
                      }) * 1e6 / kCalls;
    std::printf("overlaps answer kept, per view: %.1f us\n", us);
  }
  // A reorder changes who wins: the next view works the overlaps out again.
  {
    std::vector<std::string> ids;
    for (int i = 99; i >= 1; i--) ids.push_back(fmt::format("mod{:03d}", i));
    if (Error e = a->SetOrder(ids)) std::fprintf(stderr, "reorder: %s\n", e.text().c_str());
    const double ms = bench::Seconds([&] { a->Status(); }) * 1000;
    std::printf("first Status() after a reorder: %.2f ms\n", ms);
  }
  if (argc > 2) return 0;

  const uint64_t readsBefore = fsutil::HashFileReads();
  WrkResult ping = runWrk(base + "/api/ping", a->Token(), seconds);
  WrkResult status = runWrk(base + "/api/status", a->Token(), seconds);
  // One page polling, as in use.
  WrkResult single = runWrk(base + "/api/status", a->Token(), seconds, 1);
  // What a browser sends with every request.
  WrkResult browser = runWrk(base + "/api/status", a->Token(), seconds, 1, "Accept-Encoding: gzip, deflate, br");
  const uint64_t reads = fsutil::HashFileReads() - readsBefore;

  std::printf("\nwrk, 8 connections, %d s        median     p99       req/s\n", seconds);
  std::printf("GET /api/ping   (floor)        %-10s %-9s %s\n", ping.p50.c_str(), ping.p99.c_str(), ping.rps.c_str());
  std::printf("GET /api/status (200 mods)     %-10s %-9s %s\n", status.p50.c_str(), status.p99.c_str(),
              status.rps.c_str());
  std::printf("GET /api/status, 1 connection   %-10s %-9s %s\n", single.p50.c_str(), single.p99.c_str(),
              single.rps.c_str());
  std::printf("GET /api/status, 1 conn., br    %-10s %-9s %s\n", browser.p50.c_str(), browser.p99.c_str(),
              browser.rps.c_str());
  std::printf("VPK files hashed while polling: %llu (hash cache entries: %zu)\n",
              static_cast<unsigned long long>(reads), fsutil::HashCacheSize());
  server::Stop();
  fs::remove_all(root);
  return 0;
}
