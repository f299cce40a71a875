// Writes TovLoader.exe's icon: the logo in the sizes Explorer, the taskbar
// and the tray ask for, PNG-compressed, as one ICO file.
#include <cstdio>
#include <fstream>

#include "icon/icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.ico\n", argv[0]);
    return 2;
  }
  auto ico = tov::icon::ICO({16, 20, 24, 32, 40, 48, 64, 256});
  if (!ico) {
    std::fprintf(stderr, "icon: %s\n", ico.error().text().c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(ico->data(), static_cast<std::streamsize>(ico->size()));
  return out.good() ? 0 : 1;
}
