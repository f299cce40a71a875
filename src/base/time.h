// Wall-clock times as the state file and the API write them: RFC 3339 with the
// offset the time was made or read with, up to nine fractional digits, and an
// explicit zero value ("0001-01-01T00:00:00Z") for "never".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tov {

using Duration = std::chrono::nanoseconds;

class Time {
 public:
  // The zero time: unset.
  Time() = default;

  // Now, in the local zone.
  static Time Now();
  // An instant given in Unix seconds and nanoseconds, shown in the local zone.
  static Time FromUnix(int64_t sec, int64_t nsec = 0);
  static Time FromUnixNano(int64_t ns) { return FromUnix(ns / 1'000'000'000, ns % 1'000'000'000); }
  static Time FromSys(std::chrono::system_clock::time_point tp);
  // Parses RFC 3339 ("2006-01-02T15:04:05.999999999Z07:00"); keeps the offset.
  static Result<Time> Parse(std::string_view text);

  bool IsZero() const;
  int64_t Unix() const { return sec_; }
  int64_t UnixNano() const { return sec_ * 1'000'000'000 + nsec_; }
  int32_t Nanos() const { return nsec_; }
  // Offset east of UTC in seconds that the time is shown with.
  int32_t Offset() const { return offset_; }

  Time Add(Duration d) const;
  Duration Sub(const Time& earlier) const;
  bool Before(const Time& o) const { return Compare(o) < 0; }
  bool After(const Time& o) const { return Compare(o) > 0; }
  bool Equal(const Time& o) const { return Compare(o) == 0; }
  int Compare(const Time& o) const;
  // The same instant shown with the local zone's offset.
  Time Local() const;

  // RFC 3339 text, trailing fractional zeros dropped; "Z" for offset 0.
  std::string Format() const;
  // "2006/01/02 15:04:05" in the time's own offset: the log line prefix.
  std::string LogStamp() const;

  bool operator==(const Time& o) const {
    return sec_ == o.sec_ && nsec_ == o.nsec_ && offset_ == o.offset_;
  }

 private:
  // Seconds since 1970-01-01 UTC; the zero time is year 1.
  static constexpr int64_t kZeroSec = -62135596800;
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// Go's compact duration text: "0s", "1.5s", "45s", "10m0s", "1h2m3s", "250ms".
std::string FormatDuration(Duration d);

// The local zone's offset from UTC, in seconds, at the given Unix time.
int32_t LocalOffsetAt(int64_t unixSec);

}  // namespace tov

template <>
struct fmt::formatter<tov::Duration> : fmt::formatter<std::string_view> {
  auto format(const tov::Duration& d, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tov::FormatDuration(d), ctx);
  }
};
