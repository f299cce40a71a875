// The test servers as a program for local demos and benchmarks.
//
//   tov_fakeservers            fake project site (demo catalog) and fake
//                              GameBanana (recorded items); prints the
//                              environment to point the loader at them
//   tov_fakeservers --serve F  serves file F at /file; prints its address
//
// Runs until interrupted (Ctrl-C or SIGTERM).
#include <openssl/evp.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fakes/fake_gamebanana.h"
#include "fakes/fake_server.h"

namespace {

std::string sha256(const std::string& d) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(d.data(), d.size(), out, &n, EVP_sha256(), nullptr);
  std::string s;
  char buf[3];
  for (unsigned i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, "%02x", out[i]);
    s += buf;
  }
  return s;
}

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
  gb.LoadFixtures(TOV_FIXTURES "/gamebanana");
  const std::string vpk = "VPK demo file\n";
  site.SetFile("/dl/demo-hud.vpk", vpk);
  site.SetCatalog(R"({"mods": [{"id": "demo-hud", "name": "Demo HUD", "version": "1.0",
    "url": ")" + site.Base() + R"(/dl/demo-hud.vpk", "sha256": ")" + sha256(vpk) + R"(",
    "size": )" + std::to_string(vpk.size()) + "}]}");
  std::cout << "TOVLOADER_CATALOG_URL=" << site.CatalogURL() << "\n"
            << "TOVLOADER_GAMEBANANA_API=" << gb.API() << std::endl;
  waitForSignal();
  return 0;
}
