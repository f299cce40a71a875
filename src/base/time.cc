/*
 * Keeps an instant as whole seconds since 1970 plus 0 to 999999999 nanoseconds, and beside it an
 * offset that changes how the instant is shown but not which instant it is. FromUnix, Add and
 * Parse all leave the nanoseconds in that range, which Compare and Format rely on. Format and
 * LogStamp add the offset and split the sum into a date with civilFromSeconds; Parse goes the
 * other way with daysFromCivil and subtracts it.
 */
#include "base/time.h"

#include <ctime>

namespace tov {

namespace {

// Howard Hinnant's civil-date algorithms: exact for the proleptic Gregorian
// calendar, year 1 included.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day comes last in its year.
  y -= m <= 2;
  // Rounds down for negative years too: y = -1 gives era -1 and yoe 399, which keeps yoe within 0
  // to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is
  // 0, the Unix epoch.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil civilFromSeconds(int64_t secs) {
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: -1 becomes day -1 with
  // 86399 seconds, which is 23:59:59 on 1969-12-31.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // Leap days are taken out before dividing by 365: the last day of an era, doe 146096, gives
  // (146096 - 100 + 4 - 1) / 365 = 399, where a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March-based year: mp 10 and 11 are January and February, which belong to the next
  // calendar year.
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return Civil{y, m, d, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem % 3600 / 60),
               static_cast<unsigned>(rem % 60)};
}

// Reads exactly n ASCII digits at pos. A short text or another character returns false and leaves
// out untouched.
bool digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  int64_t v = 0;
  for (size_t i = 0; i < n; i++) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

int32_t LocalOffsetAt(int64_t unixSec) {
  std::time_t t = static_cast<std::time_t>(unixSec);
  std::tm tm{};
#ifdef _WIN32
  if (localtime_s(&tm, &t) != 0) return 0;
  // msvcrt has no _get_timezone; localtime_s has read TZ into _timezone.
  const long tz = _timezone;
  // _timezone counts seconds west of UTC, hence the minus sign: one hour east is -3600 there and
  // 3600 here, or 7200 in summer time.
  return static_cast<int32_t>(-tz + (tm.tm_isdst > 0 ? 3600 : 0));
#else
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
#endif
}

Time Time::FromUnix(int64_t sec, int64_t nsec) {
  // Brings any nsec into range, carrying into the seconds: FromUnix(0, -1) becomes second -1 with
  // 999999999 nanoseconds.
  sec += nsec / 1'000'000'000;
  nsec %= 1'000'000'000;
  if (nsec < 0) {
    nsec += 1'000'000'000;
    sec -= 1;
  }
  Time t;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.offset_ = LocalOffsetAt(sec);
  return t;
}

Time Time::FromSys(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return FromUnixNano(ns);
}

Time Time::Now() { return FromSys(std::chrono::system_clock::now()); }

// The offset is not looked at, so the zero instant counts as unset in any zone.
bool Time::IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }

Time Time::Add(Duration d) const {
  Time t = *this;
  // The remainder has the sign of d, so the sum can be negative: 500 ms plus -700 ms is -200 ms,
  // stored as 800 ms of the second before. The offset is copied as it is, even when the new
  // instant falls under another local offset.
  int64_t ns = static_cast<int64_t>(nsec_) + d.count() % 1'000'000'000;
  t.sec_ = sec_ + d.count() / 1'000'000'000 + ns / 1'000'000'000;
  ns %= 1'000'000'000;
  if (ns < 0) {
    ns += 1'000'000'000;
    t.sec_ -= 1;
  }
  t.nsec_ = static_cast<int32_t>(ns);
  return t;
}

Duration Time::Sub(const Time& earlier) const {
  // Saturates: the span from the zero time (year 1) to now does not fit in
  // 64 bits of nanoseconds.
  const __int128 ns = static_cast<__int128>(sec_ - earlier.sec_) * 1'000'000'000 +
                      (nsec_ - earlier.nsec_);
  if (ns > INT64_MAX) return Duration(INT64_MAX);
  if (ns < INT64_MIN) return Duration(INT64_MIN);
  return Duration(static_cast<int64_t>(ns));
}

// Orders by instant alone. Two times with different offsets can therefore be Equal and still
// differ under operator==.
int Time::Compare(const Time& o) const {
  if (sec_ != o.sec_) return sec_ < o.sec_ ? -1 : 1;
  if (nsec_ != o.nsec_) return nsec_ < o.nsec_ ? -1 : 1;
  return 0;
}

Time Time::Local() const {
  Time t = *this;
  // The zero time keeps offset 0, so that Format still writes it with "Z" as the fixed text for
  // unset.
  t.offset_ = IsZero() ? 0 : LocalOffsetAt(sec_);
  return t;
}

std::string Time::Format() const {
  const Civil c = civilFromSeconds(sec_ + offset_);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (nsec_ != 0) {
    // Padding to nine digits keeps the place value: 50000000 becomes "050000000" and then "05".
    std::string frac = fmt::format("{:09d}", nsec_);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    int32_t off = offset_;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += fmt::format("{}{:02d}:{:02d}", sign, off / 3600, off / 60 % 60);
  }
  return out;
}

std::string Time::LogStamp() const {
  const Civil c = civilFromSeconds(sec_ + offset_);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

Result<Time> Time::Parse(std::string_view s) {
  auto bad = [&]() { return Fail(Errorf("parsing time {:?} as RFC 3339: bad format", s)); };
  int64_t year, month, day, hour, minute, second;
  // The length test comes before any direct index into s, and || stops at the first failure, so
  // the numbers are used only when all were read.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return bad();
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return Fail(Errorf("parsing time {:?}: value out of range", s));
  }
  size_t pos = 19;
  int64_t nsec = 0;
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    pos++;
    size_t start = pos;
    int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped. ".25" gives 2 * 100000000 + 5 * 10000000 =
      // 250000000.
      if (pos - start < 9) {
        nsec += (s[pos] - '0') * scale;
        scale /= 10;
      }
      pos++;
    }
    if (pos == start) return bad();
  }
  // A zone is required: text that ends after the seconds or the fraction is refused.
  if (pos >= s.size()) return bad();
  int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    pos++;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int64_t oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  Time t;
  // The fields are wall-clock time in the given offset, so it is subtracted: 12:00:00+02:00 is
  // stored as 10:00:00 UTC with offset 7200.
  t.sec_ = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second - offset;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.offset_ = static_cast<int32_t>(offset);
  return t;
}

std::string FormatDuration(Duration d) {
  // Go's time.Duration.String.
  int64_t v = d.count();
  if (v == 0) return "0s";
  bool neg = v < 0;
  // Negating INT64_MIN directly would overflow; adding 1 first and giving it back as unsigned does
  // not.
  uint64_t u = neg ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  std::string out;
  auto frac = [](uint64_t value, int prec, std::string& digitsOut) {
    // Writes value / 10^prec with trailing fractional zeros dropped.
    std::string f;
    bool print = false;
    // Takes digits from the right and starts writing at the first that is not zero: 1500 with prec
    // 3 sets ".5" and returns 1.
    for (int i = 0; i < prec; i++) {
      int digit = static_cast<int>(value % 10);
      print = print || digit != 0;
      if (print) f.insert(f.begin(), static_cast<char>('0' + digit));
      value /= 10;
    }
    if (print) f.insert(f.begin(), '.');
    digitsOut = f;
    return value;
  };
  if (u < 1'000'000'000ULL) {
    int prec;
    const char* unit;
    if (u < 1'000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1'000'000ULL) {
      prec = 3;
      unit = "µs";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string f;
    uint64_t whole = frac(u, prec, f);
    out = std::to_string(whole) + f + unit;
  } else {
    std::string f;
    uint64_t secs = frac(u, 9, f);
    uint64_t s = secs % 60;
    // Smaller units stay once a larger one is written: 600 seconds gives "10m0s", and 3600 gives
    // "1h0m0s".
    uint64_t mins = secs / 60;
    out = std::to_string(s) + f + "s";
    if (mins > 0) {
      uint64_t m = mins % 60;
      uint64_t h = mins / 60;
      out = std::to_string(m) + "m" + out;
      if (h > 0) out = std::to_string(h) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace tov
