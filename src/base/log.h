// The process-wide logger: each line gets a "2006/01/02 15:04:05 " prefix in
// local time and goes to every sink in order (the log file, the UI log ring,
// standard error). A sink that fails stops the line from reaching later sinks.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"

namespace tov {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Writes bytes; false when the write failed.
  virtual bool Write(std::string_view bytes) = 0;
};

// Appends to a file opened once; the file is closed with the sink.
class FileLogSink : public LogSink {
 public:
  static Result<std::unique_ptr<FileLogSink>> Open(const std::string& path);
  ~FileLogSink() override;
  bool Write(std::string_view bytes) override;

 private:
  explicit FileLogSink(std::FILE* f) : f_(f) {}
  std::FILE* f_;
};

class StderrLogSink : public LogSink {
 public:
  bool Write(std::string_view bytes) override;
};

// The in-memory tail of the log that the status view shows: the newest 80
// complete lines, without their line feeds.
class LogRing : public LogSink {
 public:
  static constexpr size_t kCapacity = 80;
  bool Write(std::string_view bytes) override;
  std::vector<std::string> Tail() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::string part_;
};

// The UI log ring of this process.
LogRing& UILog();

// Replaces the logger's sinks (not owned; they must outlive logging).
void SetLogSinks(std::vector<LogSink*> sinks);
// Logs one line (a line feed is added when missing).
void LogLine(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tov
