// The resumable download: bytes go into Dest + ".part" and through the hash
// as they arrive; a broken transfer continues with a range request; the file
// becomes Dest only once its size and digest are right.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/log.h"
#include "base/strings.h"
#include "fetch/internal.h"
#include "fsutil/fsutil.h"

namespace tov::fetch {

namespace {

namespace fs = std::filesystem;

class Hasher {
 public:
  explicit Hasher(bool md5) : h_(md5 ? crypto::Digest::kMd5 : crypto::Digest::kSha256) {}
  // The digest is thrown away; the call serves to start the hash afresh, which restart() depends
  // on.
  void Reset() { h_.Finish(); }
  void Update(const void* p, size_t n) { h_.Update(std::string_view(static_cast<const char*>(p), n)); }
  // The digest so far, in lower-case hex (the running state is left alone).
  std::string Hex() const { return HexLower(h_.Peek()); }

 private:
  crypto::Hasher h_;
};

// Puts errBadFile in the error's chain, which stops the retries in Runner::Run and makes Job::Run
// delete the partial file.
Error badFile(std::string text) { return Error::Wrap(std::move(text), errBadFile); }

void removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

constexpr size_t kChunk = 262144;

// Keeps three things in step: the file position, the hash state and have_ all cover the same
// leading bytes of the part file. It stores references, so the job, context and config must
// outlive it.
class Runner {
 public:
  Runner(const Job& job, const Ctx& ctx, const FetchConfig& cfg, std::string part, bool resumable)
      : job_(job),
        ctx_(ctx),
        cfg_(cfg),
        part_(std::move(part)),
        resumable_(resumable),
        hash_(EqualFold(job.Sum.Algo, "md5")),
        progress_(ProgressOf(ctx)) {}

  ~Runner() {
    if (f_) std::fclose(f_);
  }

  Error Run() {
    // "r+b" keeps the bytes of an earlier run but fails when there is no file; "w+b" then creates
    // one.
    f_ = std::fopen(part_.c_str(), "r+b");
    if (!f_) f_ = std::fopen(part_.c_str(), "w+b");
    if (!f_) return fsutil::PathError("open", part_, errno);
    // Re-create the hash state from what an earlier run left.
    std::vector<char> buf(kChunk);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f_)) > 0) {
      hash_.Update(buf.data(), n);
      have_ += static_cast<int64_t>(n);
    }
    if (std::ferror(f_)) return fsutil::PathError("read", part_, errno);
    // C requires a positioning call between reading and writing the same stream.
    std::fseek(f_, 0, SEEK_END);
    const int64_t size = job_.Sum.Size;
    // Leftover bytes are dropped when no digest could vouch for them or when there are more than
    // the file should have.
    if (have_ > 0 && (!resumable_ || (size > 0 && have_ > size))) {
      if (auto err = restart()) return err;
    }
    // A complete leftover with the right digest needs no request at all. With a wrong one it goes
    // on into the loop below.
    if (have_ > 0 && size > 0 && have_ == size && !verify()) return close();
    if (have_ > 0) Logf("continuing the download of {} at {} MB", job_.URL, have_ / 1048576);

    // Marks bytes inherited from an earlier run. They may be why verification fails, so that case
    // gets one fresh download; a failure after that is final.
    bool old = have_ > 0;
    size_t fails = 0;
    for (;;) {
      const int64_t before = have_;
      auto [err, connected] = attempt();
      if (!err) {
        Error bad = verify();
        if (!bad) break;
        if (!old) return bad;
        Logf("{}; downloading it again from the start", bad);
        if (auto rerr = restart()) return rerr;
        old = false;
        continue;
      }
      // Checked before the error itself: once the caller's own cancellation is ruled out,
      // ErrCanceled below means the stall timer.
      if (ctx_ && ctx_->Cancelled()) return ctx_->Err();
      if (!connected || err.Is(errBadFile)) {
        if (err.Is(ErrCanceled)) return Errorf("{}: no answer for {}", job_.URL, cfg_.stallTimeout);
        return err;
      }
      // Counts only consecutive failures without new bytes. With the default delays, such attempts
      // are followed by waits of 1, 3 and 7 seconds, and the next failure is returned.
      if (have_ > before) fails = 0;
      // The stall timer's cancellation reads better as what happened.
      if (err.Is(ErrCanceled)) err = Errorf("no data for {}", cfg_.stallTimeout);
      if (fails >= cfg_.retryDelays.size()) return err;
      Logf("download of {} broke off at {} MB ({}); continuing in {}", job_.URL, have_ / 1048576,
           err, cfg_.retryDelays[fails]);
      if (ctx_ && ctx_->WaitFor(cfg_.retryDelays[fails])) return ctx_->Err();
      if (!resumable_ && have_ > 0) {
        if (auto rerr = restart()) return rerr;
      }
      fails++;
    }
    return close();
  }

 private:
  Error close() {
    // Clears f_ first, so the destructor does not close the file a second time.
    std::FILE* f = std::exchange(f_, nullptr);
    if (std::fclose(f) != 0) return fsutil::PathError("close", part_, errno);
    return Error();
  }

  Error restart() {
    hash_.Reset();
    have_ = 0;
    // Buffered bytes must leave before the cut, or they would land in the emptied file later. The
    // seek that follows is needed too: writing on from the old position would leave a gap at the
    // start.
    std::fflush(f_);
    std::error_code ec;
    fs::resize_file(part_, 0, ec);
    if (ec) return Errorf("truncate {}: {}", part_, ec.message());
    if (std::fseek(f_, 0, SEEK_SET) != 0) return fsutil::PathError("seek", part_, errno);
    return Error();
  }

  Error sizeError(int64_t got) const {
    return badFile(fmt::format("download size {}, expected {}", got, job_.Sum.Size));
  }

  Error verify() const {
    const Checksum& sum = job_.Sum;
    // A size of 0 means unknown and skips this test, leaving the digest to decide.
    if (sum.Size > 0 && have_ != sum.Size) return sizeError(have_);
    if (sum.Algo == "none") return Error();
    std::string got = hash_.Hex();
    if (!EqualFold(got, sum.Hex)) {
      return badFile(
          fmt::format("checksum mismatch for {} (got {}, expected {})", job_.URL, got, sum.Hex));
    }
    return Error();
  }

  void report(int64_t total) {
    if (progress_ && *progress_) (*progress_)(have_, total);
  }

  // One download attempt from byte have_ on: how it ended, and whether an
  // answer came (get already retried failures before one; an answer that
  // broke off is resumed by the caller).
  internal::Outcome attempt() {
    CancelTimer stall(ctx_, cfg_.stallTimeout);
    int64_t total = 0;
    internal::Sink sink;
    sink.onResponse = [&](const Response& head, int64_t contentLength) -> Error {
      // Status 200 to a range request means the server sends the whole file from its first byte,
      // so appending would corrupt it.
      if (have_ > 0 && head.Status == 200) {
        if (auto err = restart()) return err;
      }
      total = job_.Sum.Size;
      // The length of a partial answer covers just the rest: with 70 MB here and 30 MB coming, the
      // total is 100 MB.
      if (total == 0 && contentLength > 0) total = contentLength + have_;
      report(total);
      return Error();
    };
    sink.onData = [&](const char* p, size_t n) -> Error {
      stall.Reset();
      // A server sending more than was promised is not sending this file:
      // stop before the excess reaches the disk.
      const int64_t size = job_.Sum.Size;
      if (size > 0 && have_ + static_cast<int64_t>(n) > size) {
        return sizeError(have_ + static_cast<int64_t>(n));
      }
      if (std::fwrite(p, 1, n, f_) != n) {
        return badFile(fsutil::PathError("write", part_, errno).text());
      }
      hash_.Update(p, n);
      have_ += static_cast<int64_t>(n);
      // Bounds a body whose size was not promised; exactly 4 GiB still passes.
      if (have_ > MaxDownload) return badFile(fmt::format("{} is larger than {} GB", job_.URL, 4));
      report(total);
      return Error();
    };
    const Auth* auth = job_.Auth ? &*job_.Auth : nullptr;
    internal::Outcome out =
        internal::get(stall.ctx(), cfg_, DownloadClient, job_.URL, auth, have_, sink);
    if (out.err && !out.connected) {
      // 416 means the range starts at or past the end of the server's file. The part file is
      // emptied and the result is reported as a broken transfer, so that Run's loop asks again
      // from byte 0.
      if (have_ > 0 && StatusCode(out.err) == 416) {
        if (auto err = restart()) return {err, false};
        return {ErrUnexpectedEOF, true};
      }
      return {out.err, false};
    }
    // The hash is fed from memory and would not notice a full disk, so the buffered writes must
    // succeed before the attempt counts as done.
    if (!out.err && std::fflush(f_) != 0) {
      return {badFile(fsutil::PathError("write", part_, errno).text()), true};
    }
    return out;
  }

  const Job& job_;
  const Ctx& ctx_;
  const FetchConfig& cfg_;
  std::string part_;
  bool resumable_;
  Hasher hash_;
  const ProgressFunc* progress_;
  std::FILE* f_ = nullptr;
  int64_t have_ = 0;
};

}  // namespace

Error Job::Run(const Ctx& ctx, const FetchConfig& cfg) const {
  if (Sum.Hex.empty() && Sum.Algo != "none") return Error::New("no checksum for " + URL);
  const std::string part = Dest + ".part";
  const bool resumable = Sum.Algo != "none";
  const bool keep = resumable && KeepPartial;
  // The Runner continues whatever the part file holds, so a leftover that must not be reused has
  // to go first.
  if (!keep) removeFile(part);
  Error err;
  {
    // The inner scope destroys the Runner, and with it closes the file, before the rename or
    // removal below; Windows can refuse both on an open file.
    Runner r(*this, ctx, cfg, part, resumable);
    err = r.Run();
  }
  if (!err) {
    removeFile(Dest);
    std::error_code ec;
    ec = fsutil::Rename(part, Dest);
    if (ec) {
      removeFile(part);
      return Errorf("rename {} {}: {}", part, Dest, ec.message());
    }
    return Error();
  }
  // A kept partial file survives a broken transfer or a cancellation, but not a failure of the
  // file itself.
  if (!keep || err.Is(errBadFile)) removeFile(part);
  // An older file at Dest goes as well, so after a failed run it cannot pass for the new download.
  removeFile(Dest);
  return err;
}

Error Download(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
               const std::string& dest, const Checksum& sum) {
  Job job{url, dest, sum, std::nullopt, false};
  return job.Run(ctx, cfg);
}

}  // namespace tov::fetch
