// The test servers as a program for local demos and benchmarks.
//
//   tov_fakeservers            fake project site (demo catalog) and fake
//                              GameBanana (recorded items); prints the
//                              environment to point the loader at them;
//                              the site's "/control/" routes let a test in
//                              another process steer it (control.h)
//   tov_fakeservers --serve F  serves file F at /file; prints its address
//   tov_fakeservers [--catalog F] [--gb-items F] [--site-file /p=F]
//                   [--gb-file /p=F] [--no-fixtures]
//                              serve given data instead (scenario.h)
//
// Runs until interrupted (Ctrl-C or SIGTERM).

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fakes/cli/control.h"
#include "fakes/cli/scenario.h"
#include "fakes/fake_alert.h"
#include "fakes/fake_gamebanana.h"
#include "fakes/fake_server.h"

namespace {

void waitForSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tov::tools;
  // Block the signals before any server thread starts, so sigwait gets them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  if (argc == 3 && std::string(argv[1]) == "--serve") {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << argv[2] << "\n";
      return 1;
    }
    in.seekg(0, std::ios::end);
    std::string data(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    FakeServer server;
    server.SetFile("/file", std::move(data));
    std::cout << server.Base() << "/file" << std::endl;
    waitForSignal();
    return 0;
  }

  FakeSite site;
  FakeGameBanana gb;
  bool catalogGiven = false;
  if (!ApplyScenario(std::vector<std::string>(argv + 1, argv + argc), TOV_FIXTURES,
                     site, gb, catalogGiven)) {
    return 2;
  }
  if (!catalogGiven) {
    const std::string vpk = "VPK demo file\n";
    site.SetFile("/dl/demo-hud.vpk", vpk);
    site.SetCatalog(R"({"mods": [{"id": "demo-hud", "name": "Demo HUD", "version": "1.0",
    "url": ")" + site.Base() + R"(/dl/demo-hud.vpk", "sha256": ")" + tov::tools::Sha256Hex(vpk) + R"(",
    "size": )" + std::to_string(vpk.size()) + "}]}");
  }
  AddControlRoutes(site);
  FakeAlertRelay relay(site.server());
  std::cout << "TOVLOADER_CATALOG_URL=" << site.CatalogURL() << "\n"
            << "TOVLOADER_GAMEBANANA_API=" << gb.API() << std::endl;
  waitForSignal();
  return 0;
}
