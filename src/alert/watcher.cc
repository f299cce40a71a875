#include "alert/watcher.h"

#include <string_view>

#include "alert/detect.h"

namespace tov::alert {

PollResult Watcher::Poll(bool gameRunning, Time now) {
  if (!gameRunning) {
    running_ = false;
    return {};
  }
  if (!running_) {
    // Everything written before this moment (earlier games, the queue so
    // far) belongs to the past and is never read.
    running_ = true;
    seenAt_ = now;
    atStart_ = StatLog(path_);
    reading_ = atStart_;
    offset_ = atStart_ ? atStart_->size : 0;
    partial_.clear();
    return {};
  }

  const std::optional<LogFileState> file = StatLog(path_);
  const bool unchanged = file && atStart_ && file->SameFile(*atStart_) &&
                         file->modNs == atStart_->modNs && file->size == atStart_->size;
  if (!file || unchanged) {
    return PollResult{.LogMissing = now.Sub(seenAt_) >= kLogMissingAfter};
  }

  // A smaller file, or another file under the same name, is a new log: it
  // is read from its start.
  if (!reading_ || !file->SameFile(*reading_) || file->size < offset_) {
    offset_ = 0;
    partial_.clear();
  }
  reading_ = file;

  PollResult r{.Written = true};
  for (const std::string& line : readLines(*file)) {
    auto id = Detect(line);
    if (!id || duplicate(*id, now)) continue;
    reported_ = true;
    lastAlert_ = now;
    lastID_ = *id;
    r.Match = true;
    r.MatchID = *id;
  }
  return r;
}

std::vector<std::string> Watcher::readLines(const LogFileState& file) {
  if (file.size == offset_) return {};
  int64_t start = offset_;
  bool skipped = false;
  if (file.size - offset_ > kMaxRead) {
    start = file.size - kMaxRead;
    skipped = true;
  }
  auto got = ReadLogAt(path_, start, file.size - start);
  // A failed read, or a file replaced between the two looks, leaves
  // everything as it was: the next poll tries again.
  if (!got || !got->file.SameFile(file)) return {};
  if (skipped) partial_.clear();
  offset_ = start + static_cast<int64_t>(got->bytes.size());
  bytesRead_ += static_cast<int64_t>(got->bytes.size());

  std::string data = std::move(partial_);
  data += got->bytes;
  const size_t lastBreak = data.rfind('\n');
  if (lastBreak == std::string::npos) {
    // A line without an end for this long is no line the watcher looks
    // for; keeping only its end bounds the memory it holds.
    if (static_cast<int64_t>(data.size()) > kMaxRead) data.erase(0, data.size() - kMaxRead);
    partial_ = std::move(data);
    return {};
  }
  partial_ = data.substr(lastBreak + 1);
  std::vector<std::string> lines;
  std::string_view text(data.data(), lastBreak);
  for (;;) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The game writes Windows line ends.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool Watcher::duplicate(const std::string& id, Time now) const {
  if (!reported_) return false;
  if (!id.empty() && id == lastID_) return true;
  return now.Sub(lastAlert_) < kSameMatchWithin;
}

}  // namespace tov::alert
