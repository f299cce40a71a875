// Follows the game's console log while the game runs and reports a formed
// match once. Only what the game writes after it was seen starting is read,
// a bounded amount per look, so a log of any size costs one look at its size
// and time per poll.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alert/log_file.h"
#include "base/time.h"

namespace tov::alert {

// Most bytes read in one poll; older new text is skipped.
constexpr int64_t kMaxRead = 4 << 20;
// The game has run this long without writing its log: the log is missing.
constexpr Duration kLogMissingAfter = std::chrono::seconds(60);
// Two reports without the same id this close together are one match.
constexpr Duration kSameMatchWithin = std::chrono::seconds(60);

struct PollResult {
  bool Match = false;       // a new match was detected
  std::string MatchID;      // its id, possibly empty
  bool LogMissing = false;  // the game ran a minute without the log changing
  bool Written = false;     // the log changed since the game was seen starting
};

class Watcher {
 public:
  explicit Watcher(std::string path) : path_(std::move(path)) {}

  // One look, given whether the game runs now.
  PollResult Poll(bool gameRunning, Time now);

  const std::string& Path() const { return path_; }
  // Bytes read from the log so far.
  int64_t BytesRead() const { return bytesRead_; }

 private:
  std::vector<std::string> readLines(const LogFileState& file);
  bool duplicate(const std::string& id, Time now) const;

  const std::string path_;
  bool running_ = false;
  int64_t offset_ = 0;
  std::string partial_;  // the end of the last read after its last line break
  Time seenAt_;
  std::optional<LogFileState> atStart_;  // nothing: no log when the game started
  std::optional<LogFileState> reading_;  // the file offset_ counts in
  bool reported_ = false;
  Time lastAlert_;
  std::string lastID_;
  int64_t bytesRead_ = 0;
};

}  // namespace tov::alert
