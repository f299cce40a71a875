/*
 * Tells a RAR5 archive from a RAR 4 one by its signature, then reads just enough block headers to
 * see what is encrypted, without unpacking anything. For RAR5 it goes from block to block, seeking
 * over the data, and collects the names of entries that carry an encryption record; for RAR 4 it
 * looks at the main header alone. The walk ends at the first short read or impossible size and
 * keeps what was found until then.
 */
#include "mods/rar_scan.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "fsutil/fsutil.h"

namespace tov::mods {

namespace {

// RAR5 variable-length integer: 7 bits per byte, high bit continues.
bool vint(std::string_view& s, uint64_t& out) {
  // Low bits come first: 0x85 0x01 gives 5 + (1 << 7) = 133. False means s ran out or a tenth byte
  // still asked for more; the bytes read are gone from s either way.
  out = 0;
  for (int shift = 0; shift < 64 && !s.empty(); shift += 7) {
    const auto b = static_cast<unsigned char>(s.front());
    s.remove_prefix(1);
    out |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

bool vintFile(std::FILE* f, uint64_t& out, std::string* raw) {
  out = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    int c = std::fgetc(f);
    if (c == EOF) return false;
    if (raw != nullptr) raw->push_back(static_cast<char>(c));
    out |= static_cast<uint64_t>(c & 0x7F) << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

constexpr uint64_t kMaxHeader = 2 << 20;

// Expects f just behind the 8-byte signature. The block cap ends the walk whatever sizes the
// headers claim.
void scanRar5(std::FILE* f, RarCrypt& out) {
  for (int blocks = 0; blocks < 1'000'000; blocks++) {
    unsigned char crc[4];
    if (std::fread(crc, 1, 4, f) != 4) return;
    uint64_t size = 0;
    // The limit keeps a damaged size from allocating a huge string.
    if (!vintFile(f, size, nullptr) || size == 0 || size > kMaxHeader) return;
    std::string header(size, '\0');
    if (std::fread(header.data(), 1, size, f) != size) return;
    std::string_view h(header);
    uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
    if (!vint(h, type) || !vint(h, flags)) return;
    if ((flags & 0x1) && !vint(h, extraSize)) return;
    if ((flags & 0x2) && !vint(h, dataSize)) return;
    if (type == 4) {  // archive encryption header: everything after it is sealed
      out.headers = true;
      return;
    }
    if (type == 5) return;  // end of archive
    // The extra area is the header's tail: with 50 bytes left and extraSize 12, body gets the
    // first 38. The check keeps that subtraction from wrapping.
    if (type == 2 && extraSize <= h.size()) {
      std::string_view body = h.substr(0, h.size() - extraSize);
      std::string_view extra = h.substr(h.size() - extraSize);
      uint64_t fileFlags = 0, unpacked = 0, attrs = 0, comp = 0, host = 0, nameLen = 0;
      if (vint(body, fileFlags) && vint(body, unpacked) && vint(body, attrs)) {
        // Two optional 4-byte fields, modification time (0x2) and data CRC (0x4), precede the
        // compression info; with both flags set, 8 bytes are skipped.
        size_t skip = ((fileFlags & 0x2) ? 4 : 0) + ((fileFlags & 0x4) ? 4 : 0);
        if (body.size() >= skip) {
          body.remove_prefix(skip);
          if (vint(body, comp) && vint(body, host) && vint(body, nameLen) && nameLen <= body.size()) {
            const std::string name(body.substr(0, nameLen));
            while (!extra.empty()) {
              uint64_t recSize = 0, recType = 0;
              if (!vint(extra, recSize) || recSize > extra.size()) break;
              std::string_view rec = extra.substr(0, recSize);
              extra.remove_prefix(recSize);
              // Type 1 is the file encryption record; one is enough to list the entry.
              if (vint(rec, recType) && recType == 1) {
                out.files.insert(name);
                break;
              }
            }
          }
        }
      }
    }
    if (dataSize > 0 && std::fseek(f, static_cast<long>(dataSize), SEEK_CUR) != 0) return;
  }
}

}  // namespace

RarCrypt ScanRarEncryption(const std::string& path) {
  RarCrypt out;
  fsutil::FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return out;
  char sig[8];
  const size_t n = std::fread(sig, 1, 8, f.get());
  if (n >= 8 && std::memcmp(sig, "Rar!\x1a\x07\x01\x00", 8) == 0) {
    scanRar5(f.get(), out);
  } else if (n >= 7 && std::memcmp(sig, "Rar!\x1a\x07\x00", 7) == 0) {
    // RAR 4: the main header follows the 7-byte marker; its flag 0x0080
    // means the block headers are encrypted. (Encrypted file data is
    // flagged per entry, which libarchive reports.)
    unsigned char main[7];
    // Eight bytes were read for the signature, but this header starts at the eighth, so go back
    // one.
    std::fseek(f.get(), 7, SEEK_SET);
    if (std::fread(main, 1, 7, f.get()) == 7 && main[2] == 0x73) {
      const unsigned flags = main[3] | (main[4] << 8);
      if (flags & 0x0080) out.headers = true;
    }
  }
  return out;
}

}  // namespace tov::mods
