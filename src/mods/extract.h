// Turning one incoming file (a loose .vpk, a gameinfo.gi, or a ZIP, RAR or
// 7z archive) into the contents of a mod's store folder: the VPKs under
// safe, unique names in a fixed order and at most one gameinfo.gi.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsutil/fsutil.h"

namespace tov::mods {

// Bytes done and total (0 when unknown) of the VPK data being unpacked.
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

struct Extracted {
  std::vector<std::string> Files;   // VPK names written into the folder, in order
  std::string Config;               // "gameinfo.gi" or empty
  std::vector<std::string> Hashes;  // SHA-256 of each of Files, taken while writing it
};

// The free space of the folder's disk.
Result<uint64_t> DiskFree(const std::string& dir);

// Where the unpacked VPKs go next, and how the room for them is measured.
struct Room {
  // The game's addons folder the VPKs are copied into later, when known:
  // the room for that copy is checked too.
  std::string placeDir;
  // The free space of a folder's disk.
  std::function<Result<uint64_t>(const std::string& dir)> diskFree = DiskFree;
  // What a copy from the store into placeDir costs.
  std::function<fsutil::CopyCost(const std::string& from, const std::string& to)> copyCost =
      fsutil::CopyCostBetween;
};

// Unpacks src into the (fresh) folder dest. fallbackName is the name the
// file came with: it names a loose VPK and tells a gameinfo.gi from junk.
// The unpacked VPKs must fit as room says. On failure the VPKs unpacked so
// far are deleted; dest itself is left for the caller.
Result<Extracted> ExtractCtx(const Ctx& ctx, const std::string& src, const std::string& dest,
                             const std::string& fallbackName, const ProgressFunc& progress,
                             const Room& room = {});

// Files the hashes taken while unpacking under their final folder (the
// caller may have renamed the folder since), so that placing them reads no
// byte of them again.
void RememberHashes(const std::string& dir, const Extracted& got);

// Whether a file's name is one the loader takes in (.zip, .rar, .7z, .vpk,
// .gi, letter case ignored): files the user adds are refused early by name.
bool IsModFileName(std::string_view name);

// The refusal of encrypted archives (tested by identity).
extern const Error ErrEncryptedArchive;
// The refusal of a 7z archive whose index lies past the end of the file
// (tested by identity).
extern const Error ErrArchiveEndsEarly;

// ---- Pieces, exposed for tests ----

enum class ArchiveKind { None, Zip, SevenZip, Rar, VPK };
// The kind of a file from its first (up to 8) bytes.
ArchiveKind archiveKind(std::string_view head);

// Sequential reader of one file's bytes, block by block. An empty block
// means the end.
class BlockReader {
 public:
  virtual ~BlockReader() = default;
  virtual Result<std::string_view> Next() = 0;
};

// One entry of an archive as the visitor sees it.
struct ArchiveEntry {
  std::string name;      // as stored (backslashes not yet turned)
  int64_t size = -1;     // declared uncompressed size, -1 when unknown
  bool encrypted = false;
  BlockReader* reader = nullptr;
};

// Calls visit for every entry that is not a folder, in archive order, and
// stops at the first error visit returns.
Error walkArchive(ArchiveKind kind, const std::string& path,
                  const std::function<Error(ArchiveEntry&)>& visit);
// Sum of the declared sizes of the VPK entries (zip and 7z; 0 otherwise).
int64_t vpkBytes(ArchiveKind kind, const std::string& path);
bool isVPKEntry(std::string name);
// Copies a VPK (signature checked first) to dest; at most 4 GiB after the
// signature. Nothing is left at dest on failure. sha256, when given, gets
// the hash of the bytes written. cloned: the file is cloned soon after, so
// its bytes go to disk right away (see HashingWriter::WriteBackEarly).
Error extractVPKTo(BlockReader& r, const std::string& dest, const std::string& displayName,
                   std::string* sha256 = nullptr, bool cloned = false);
std::string sanitizeVPKName(const std::string& name);

}  // namespace tov::mods
