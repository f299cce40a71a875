/*
 * Turns a message into a stamped, cleaned line and hands it to the current sinks in turn. The sink
 * lock is held for the whole pass, so lines of different threads do not mix, and a sink's Write
 * must not log itself or it would deadlock. Until SetLogSinks is called, lines go to the UI ring
 * and then to standard error.
 */
#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/clean_text.h"
#include "base/time.h"

namespace tov {

namespace {

std::mutex& sinksMu() {
  static std::mutex mu;
  return mu;
}

// Callers hold sinksMu() while using the list.
std::vector<LogSink*>& sinks() {
  static StderrLogSink stderrSink;
  static std::vector<LogSink*> s{&UILog(), &stderrSink};
  return s;
}

}  // namespace

Result<std::unique_ptr<FileLogSink>> FileLogSink::Open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) return Fail(Errorf("open {}: {}", path, std::strerror(errno)));
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<FileLogSink>(new FileLogSink(f));
}

FileLogSink::~FileLogSink() { std::fclose(f_); }

bool FileLogSink::Write(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) return false;
  // Flushed on each write, so a full disk shows up here and not at a later line.
  return std::fflush(f_) == 0;
}

bool StderrLogSink::Write(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  return true;
}

bool LogRing::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  part_.append(bytes);
  size_t start = 0;
  // Only complete lines are stored: "ab\ncd" adds ab and keeps cd, and a following "e\n" adds cde.
  for (size_t nl = part_.find('\n'); nl != std::string::npos; nl = part_.find('\n', start)) {
    lines_.emplace_back(part_, start, nl - start);
    start = nl + 1;
  }
  part_.erase(0, start);
  // With 83 lines the oldest three go.
  if (lines_.size() > kCapacity) lines_.erase(lines_.begin(), lines_.end() - kCapacity);
  return true;
}

std::vector<std::string> LogRing::Tail() const {
  std::lock_guard lock(mu_);
  return lines_;
}

LogRing& UILog() {
  static LogRing ring;
  return ring;
}

void SetLogSinks(std::vector<LogSink*> s) {
  std::lock_guard lock(sinksMu());
  sinks() = std::move(s);
}

void LogLine(std::string_view message) {
  std::string line = Time::Now().LogStamp();
  line += ' ';
  // Messages carry names from outside (file names above all): no control
  // character or direction mark of theirs reaches a terminal or the page.
  line += StripUnsafeChars(message, /*keepLineBreaks=*/true);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(sinksMu());
  for (LogSink* s : sinks()) {
    if (!s->Write(line)) break;
  }
}

}  // namespace tov
