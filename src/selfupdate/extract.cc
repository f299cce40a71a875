// Taking the program out of a release package: the package is the program
// itself or a ZIP archive that holds it. Either way the bytes must start like
// a program of this system before anything is written under the new name.
#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "mods/extract.h"
#include "selfupdate/internal.h"
#include "selfupdate/selfupdate.h"

namespace tov::selfupdate {

namespace {

std::string readHead(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string head(n, '\0');
  in.read(head.data(), static_cast<std::streamsize>(n));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

// The last part of an entry name, with backslashes read as separators.
std::string baseName(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Copies the entry to dest: its first bytes must be the magic, and at most
// kMaxProgram more bytes are taken.
Error copyEntry(mods::BlockReader& r, const std::string& dest, const ProgramKind& kind) {
  const Error notProgram = Errorf("update package: {} is not {}", kind.name, kind.what);
  fsutil::HashingWriter out;
  std::string head;
  int64_t left = static_cast<int64_t>(kind.magic.size()) + kMaxProgram;
  bool opened = false;
  for (;;) {
    auto block = r.Next();
    if (!block) return Wrapf(block.error(), "update package: {}");
    std::string_view b = *block;
    if (b.empty()) break;
    if (head.size() < kind.magic.size()) {
      const size_t take = std::min(b.size(), kind.magic.size() - head.size());
      head.append(b.substr(0, take));
      b.remove_prefix(take);
      if (head.size() < kind.magic.size()) continue;
      if (head != kind.magic) return notProgram;
      if (Error err = out.Open(dest)) return err;
      opened = true;
      if (Error err = out.Write(head)) return err;
      left -= static_cast<int64_t>(head.size());
    }
    if (left <= 0) break;
    if (static_cast<int64_t>(b.size()) > left) b = b.substr(0, static_cast<size_t>(left));
    if (Error err = out.Write(b)) return err;
    left -= static_cast<int64_t>(b.size());
  }
  if (!opened) return notProgram;
  auto done = out.Finish();
  if (!done) return done.error();
  return {};
}

Error extract(const std::string& package, const std::string& dest, const ProgramKind& kind) {
  if (readHead(package, kind.magic.size()) == kind.magic) return fsutil::CopyFile(package, dest);
  // Stops the walk at the first entry of the program's name.
  const Error found = Error::New("found");
  Error copied;
  Error err = mods::walkArchive(mods::ArchiveKind::Zip, package, [&](mods::ArchiveEntry& e) {
    if (AsciiLower(baseName(e.name)) != AsciiLower(kind.name)) return Error();
    copied = copyEntry(*e.reader, dest, kind);
    return found;
  });
  if (err.Is(found)) return copied;
  if (err) return Wrapf(err, "update package: {}");
  return Errorf("update package has no {}", kind.name);
}

}  // namespace

std::string PackagePath(const std::string& exe) {
  return (std::filesystem::path(exe).parent_path() / "TovLoader.update.zip").string();
}
std::string NewPath(const std::string& exe) { return exe + ".new"; }
std::string OldPath(const std::string& exe) { return exe + ".old"; }

Error ExtractProgram(const std::string& package, const std::string& dest, const std::string& like,
                     const ProgramKind& kind) {
  Error err = extract(package, dest, kind);
  if (!err) err = sealProgram(dest, like);
  if (err) {
    std::error_code ec;
    std::filesystem::remove(dest, ec);
  }
  return err;
}

}  // namespace tov::selfupdate
