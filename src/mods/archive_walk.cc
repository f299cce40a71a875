// Reading ZIP, 7z and RAR archives through libarchive: list entries and
// stream each one's bytes block by block, never the whole archive.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "mods/extract.h"
#include "mods/rar_scan.h"
#include "mods/utf8_locale.h"

namespace tov::mods {

const Error ErrEncryptedArchive = Error::New(
    "the archive is encrypted (password-protected): the loader can't open it; extract it "
    "yourself and add the .vpk");

namespace {

// libarchive's read-ahead per call; large blocks keep the copy loop cheap.
constexpr size_t kReadBlock = 1 << 20;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string libError(archive* a) {
  const char* s = archive_error_string(a);
  if (s != nullptr && *s != '\0') return s;
  return "unknown archive error";
}

// libarchive 3.6 names missing passwords and unsupported ciphers in a few
// ways; all of them mean the same thing to the user.
bool looksEncrypted(const std::string& text) {
  const std::string l = AsciiLower(text);
  return l.find("encrypt") != std::string::npos || l.find("passphrase") != std::string::npos ||
         l.find("password") != std::string::npos;
}

Error archiveError(archive* a) {
  const std::string text = libError(a);
  if (looksEncrypted(text)) return ErrEncryptedArchive;
  return Error::New(text);
}

ArchivePtr openArchive(ArchiveKind kind, const std::string& path, Error& err) {
  ArchivePtr a(archive_read_new());
  archive_read_support_filter_none(a.get());
  switch (kind) {
    case ArchiveKind::Zip: archive_read_support_format_zip_seekable(a.get()); break;
    case ArchiveKind::SevenZip: archive_read_support_format_7zip(a.get()); break;
    case ArchiveKind::Rar:
      archive_read_support_format_rar(a.get());
      archive_read_support_format_rar5(a.get());
      break;
    default: break;
  }
  if (archive_read_open_filename(a.get(), path.c_str(), kReadBlock) != ARCHIVE_OK) {
    err = archiveError(a.get());
    return nullptr;
  }
  return a;
}

// Streams the current entry. Blocks come straight from libarchive's buffer;
// holes (never seen in these formats) are filled with zeros.
class EntryReader : public BlockReader {
 public:
  EntryReader(archive* a, std::string name, int64_t declared)
      : a_(a), name_(std::move(name)), declared_(declared) {}

  Result<std::string_view> Next() override {
    if (pending_ > 0) return zeros();
    if (eof_) return std::string_view();
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a_, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) {
      eof_ = true;
      return std::string_view();
    }
    if (r < ARCHIVE_WARN) return Fail(Wrapf(archiveError(a_), "{}: {}", name_));
    if (offset > pos_) {
      pending_ = offset - pos_;
      held_ = std::string_view(static_cast<const char*>(buf), size);
      return zeros();
    }
    return emit(std::string_view(static_cast<const char*>(buf), size));
  }

 private:
  Result<std::string_view> emit(std::string_view block) {
    pos_ += static_cast<int64_t>(block.size());
    // An entry that unpacks to more than its header promised is hostile (or
    // broken); stop before it fills the disk.
    if (declared_ >= 0 && pos_ > declared_) {
      return Fail(Errorf("{}: the entry holds more data than the archive declares", name_));
    }
    return block;
  }
  Result<std::string_view> zeros() {
    static const std::string z(1 << 16, '\0');
    if (pending_ == 0) {
      std::string_view h = held_;
      held_ = {};
      return emit(h);
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(pending_, z.size()));
    pending_ -= static_cast<int64_t>(n);
    return emit(std::string_view(z.data(), n));
  }

  archive* a_;
  std::string name_;
  int64_t declared_;
  int64_t pos_ = 0;
  int64_t pending_ = 0;
  std::string_view held_;
  bool eof_ = false;
};

// A 7z archive keeps its index at its end. The 32-byte start header holds,
// after the signature, version and checksum, where that index lies (its
// offset from the end of the start header, then its size), little-endian.
// A file that stops before the index ends is cut short, or is the first
// piece of an archive split into several files under a plain ".7z" name;
// the reader itself only says it met an error it does not know.
bool sevenZipEndsEarly(const std::string& path) {
  fsutil::FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  unsigned char h[32];
  const size_t n = std::fread(h, 1, sizeof h, f.get());
  auto info = fsutil::Stat(path);
  if (!info) return false;
  if (n < sizeof h) return true;
  auto le64 = [&h](size_t at) {
    uint64_t v = 0;
    for (size_t i = 8; i-- > 0;) v = v << 8 | h[at + i];
    return v;
  };
  const uint64_t offset = le64(12), size = le64(20);
  const uint64_t after = static_cast<uint64_t>(info->size) - sizeof h;
  return offset > after || size > after - offset;
}

}  // namespace

const Error ErrArchiveEndsEarly = Error::New(
    "bad 7z archive: it ends early: the file is cut short, or it is one piece of an archive split into several "
    "files (download it again, or join the pieces into one archive first and add that)");

Error walkArchive(ArchiveKind kind, const std::string& path,
                  const std::function<Error(ArchiveEntry&)>& visit) {
  const char* openPrefix = nullptr;
  const char* headerPrefix = nullptr;
  switch (kind) {
    case ArchiveKind::Zip: openPrefix = headerPrefix = "bad zip: {}"; break;
    case ArchiveKind::SevenZip: openPrefix = headerPrefix = "bad 7z archive: {}"; break;
    case ArchiveKind::Rar:
      openPrefix = "bad rar archive: {}";
      headerPrefix = "reading rar: {}";
      break;
    default: return Error::New("unsupported archive: extract it yourself and add the .vpk file");
  }

  // libarchive 3.6 cannot tell an encrypted RAR entry from a damaged one
  // (RAR5) and does not read encrypted headers at all; look for the
  // encryption records ourselves.
  RarCrypt crypt;
  if (kind == ArchiveKind::Rar) {
    crypt = ScanRarEncryption(path);
    if (crypt.headers) return ErrEncryptedArchive;
  }

  if (kind == ArchiveKind::SevenZip && sevenZipEndsEarly(path)) return ErrArchiveEndsEarly;

  UTF8Locale utf8;
  Error err;
  ArchivePtr a = openArchive(kind, path, err);
  if (!a) {
    if (err.Is(ErrEncryptedArchive)) return err;
    return Error::Wrap(fmt::format(fmt::runtime(openPrefix), err.text()), err);
  }
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) {
      Error cause = archiveError(a.get());
      if (cause.Is(ErrEncryptedArchive)) return cause;
      return Error::Wrap(fmt::format(fmt::runtime(headerPrefix), cause.text()), cause);
    }
    if (archive_entry_filetype(e) == AE_IFDIR) continue;
    ArchiveEntry entry;
    entry.name = EntryName(e);
    if (archive_entry_size_is_set(e)) entry.size = archive_entry_size(e);
    entry.encrypted = archive_entry_is_data_encrypted(e) == 1 || crypt.files.contains(entry.name);
    EntryReader reader(a.get(), entry.name, entry.size);
    entry.reader = &reader;
    if (Error verr = visit(entry)) return verr;
  }
}

int64_t vpkBytes(ArchiveKind kind, const std::string& path) {
  if (kind != ArchiveKind::Zip && kind != ArchiveKind::SevenZip) return 0;
  UTF8Locale utf8;
  Error err;
  ArchivePtr a = openArchive(kind, path, err);
  if (!a) return 0;
  int64_t total = 0;
  archive_entry* e = nullptr;
  int r;
  // Only headers are read: libarchive skips entry data lazily.
  while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
    if (archive_entry_filetype(e) == AE_IFDIR || !archive_entry_size_is_set(e)) continue;
    if (isVPKEntry(EntryName(e))) total += archive_entry_size(e);
  }
  return total;
}

}  // namespace tov::mods
