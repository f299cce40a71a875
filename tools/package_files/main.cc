// Writes the files an installed loader ships beside its program: the icon
// in the hicolor sizes, and the link-protocol entry exactly as the loader
// writes it for itself at start (so the two agree and a start rewrites
// nothing). Usage: tov_package_files OUT_DIR INSTALLED_EXE_PATH
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "icon/icon.h"
#include "platform/linux/desktop_entries.h"

namespace {

bool write(const std::filesystem::path& path, const std::string& data) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR INSTALLED_EXE_PATH\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    auto png = tov::icon::EncodePNG(tov::icon::Render(size));
    if (!png) {
      std::fprintf(stderr, "icon %d: %s\n", size, png.error().text().c_str());
      return 1;
    }
    if (!write(out / "icons/hicolor" / fmt::format("{0}x{0}", size) / "apps/tovloader.png", *png)) return 1;
  }
  const std::string name(tov::platform::kProtocolEntryName);
  return write(out / "applications" / name, tov::platform::ProtocolEntry(argv[2])) ? 0 : 1;
}
