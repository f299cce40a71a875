// Seals or opens a key through this machine's real platform, for the test
// that runs it under a private session bus with a keyring daemon:
//   keyring_probe seal FILE   prints the stores, seals a known key into FILE
//   keyring_probe open FILE   opens FILE and checks it gives the known key
#include <cstdio>
#include <string>

#include "fsutil/fsutil.h"
#include "platform/linux/linux_platform.h"
#include "secrets/secrets.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1], file = argv[2];
  tov::platform::LinuxPlatform p;
  tov::secrets::Sealer sealer(tov::secrets::KeySource{
      [&p] { return p.SealStores(); },
      [&p](const std::string& store, bool create) { return p.SealingKey(store, create); }});
  const std::string known = "probe-key-0123456789";
  if (mode == "seal") {
    std::string stores;
    for (const auto& s : p.SealStores()) stores += (stores.empty() ? "" : ",") + s;
    std::printf("stores=%s\n", stores.c_str());
    auto sealed = sealer.Seal(known);
    if (!sealed) {
      std::printf("seal failed: %s\n", sealed.error().text().c_str());
      return 1;
    }
    if (auto err = tov::fsutil::WriteFileAtomic(file, *sealed)) return 1;
    std::printf("sealed\n");
    return 0;
  }
  auto text = tov::fsutil::ReadFile(file);
  if (!text) return 1;
  auto opened = sealer.Open(*text);
  if (!opened) {
    std::printf("open failed: %s\n", opened.error().text().c_str());
    return 1;
  }
  std::printf("opened=%s\n", *opened == known ? "same" : "different");
  return *opened == known ? 0 : 1;
}
