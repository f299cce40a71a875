/*
 * Pins down how times and durations turn into text and back, and how their arithmetic behaves at
 * the edges. Parsing is checked against known Unix seconds and then by formatting the result
 * again, so a parsed time has to carry its offset and fraction digits as well as the instant.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace tov {
namespace {

TEST(Time, FormatsAndParsesRFC3339) {
  EXPECT_EQ(Time().Format(), "0001-01-01T00:00:00Z");
  auto zero = Time::Parse("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->IsZero());

  // The first three texts share one Unix second: 03:46:30 at +01:00 and 21:46:30 the day before at
  // -05:00 are both 02:46:30Z, and a fraction never rounds the second up.
  struct Case {
    const char* text;
    int64_t unixSec;
  } cases[] = {
      {"2026-12-15T02:46:30Z", 1797302790},
      {"2026-12-15T03:46:30.5+01:00", 1797302790},
      {"2026-12-14T21:46:30.123456789-05:00", 1797302790},
      {"1999-12-31T23:59:59.000000001Z", 946684799},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->Unix(), c.unixSec) << c.text;
    EXPECT_EQ(t->Format(), c.text) << "a parsed time keeps its offset and digits";
  }
  for (const char* bad : {"", "2026-12-15", "2026-12-15T02:46:30", "2026-13-01T00:00:00Z",
                          "2026-12-15T02:46:30+1:00", "2026-12-15T02:46:30Zjunk"}) {
    EXPECT_FALSE(Time::Parse(bad).has_value()) << bad;
  }
}

TEST(Time, TrailingFractionZerosDropped) {
  Time t = Time::FromUnix(0, 120'000'000);
  auto parsed = Time::Parse(t.Format());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->UnixNano(), 120'000'000);
  EXPECT_NE(t.Format().find(".12"), std::string::npos);
  EXPECT_EQ(t.Format().find(".120"), std::string::npos);
}

TEST(Time, ArithmeticAcrossSecondBoundaries) {
  // 100.9 s plus 0.2 s carries: 1,100,000,000 ns become one more second and 100,000,000 ns.
  Time t = Time::FromUnix(100, 900'000'000);
  Time later = t.Add(std::chrono::milliseconds(200));
  EXPECT_EQ(later.Unix(), 101);
  EXPECT_EQ(later.Nanos(), 100'000'000);
  EXPECT_EQ(later.Sub(t), std::chrono::milliseconds(200));
  EXPECT_EQ(t.Add(-std::chrono::minutes(30)).Unix(), 100 - 1800);
  // From the zero time the span saturates instead of overflowing.
  EXPECT_EQ(Time::Now().Sub(Time()), Duration::max());
  // A signed 64-bit count of nanoseconds spans about 292 years, and year 1 lies some two thousand
  // years back, so the reverse difference stops at the minimum.
  EXPECT_EQ(Time().Sub(Time::Now()), Duration::min());
}

TEST(Duration, CompactText) {
  using namespace std::chrono;
  // Once a larger unit appears the smaller ones are written even when zero, as in "1h0m0s"; 3723 s
  // is 3600 + 120 + 3.
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration(0), "0s"},          {seconds(1), "1s"},         {seconds(45), "45s"},
      {milliseconds(1500), "1.5s"}, {minutes(10), "10m0s"},     {hours(1), "1h0m0s"},
      {milliseconds(250), "250ms"}, {seconds(3723), "1h2m3s"},  {-seconds(2), "-2s"},
      {microseconds(5), "5µs"},     {nanoseconds(7), "7ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

}  // namespace
}  // namespace tov
