/*
 * Checks URL parsing, writing back to text and reference resolution with tables of strings.
 * Parsing is tested in both directions: ParseURL splits the text into fields, then String() must
 * rebuild it from them. Resolution starts from one parsed base and compares only the final text.
 * SCOPED_TRACE names the failing row in each loop.
 */
#include "fetch/url.h"

#include <gtest/gtest.h>

namespace tov::fetch {
namespace {

TEST(URL, ParsesAbsoluteAddressesIntoTheirParts) {
  struct Case {
    const char* text;
    URL want;
    const char* written;  // String(); nullptr: the text itself
  };
  // Escapes stay as written: "%2F" in a path must not turn into a separator. For "/p?" the query
  // is empty, so ForceQuery alone records the "?" that String() has to write back.
  const Case cases[] = {
      {"https://example.com", {.Scheme = "https", .Host = "example.com"}, nullptr},
      {"https://example.com/", {.Scheme = "https", .Host = "example.com", .Path = "/"}, nullptr},
      {"HTTPS://gamebanana.com/mods/123",
       {.Scheme = "https", .Host = "gamebanana.com", .Path = "/mods/123"},
       "https://gamebanana.com/mods/123"},
      {"http://127.0.0.1:8080/api/status?t=abc",
       {.Scheme = "http", .Host = "127.0.0.1", .Port = "8080", .Path = "/api/status", .RawQuery = "t=abc"},
       nullptr},
      {"http://[::1]:9/x", {.Scheme = "http", .Host = "[::1]", .Port = "9", .Path = "/x"}, nullptr},
      {"https://user:pw@repo.example.com/repo.json",
       {.Scheme = "https", .User = "user:pw", .HasUser = true, .Host = "repo.example.com", .Path = "/repo.json"},
       nullptr},
      {"https://example.com/a%20b/c%2Fd?q=x%26y&r=%2B#sec%201",
       {.Scheme = "https",
        .Host = "example.com",
        .Path = "/a%20b/c%2Fd",
        .RawQuery = "q=x%26y&r=%2B",
        .Fragment = "sec%201"},
       nullptr},
      {"https://example.com/p?",
       {.Scheme = "https", .Host = "example.com", .Path = "/p", .ForceQuery = true},
       nullptr},
      {"https://example.com?only=query",
       {.Scheme = "https", .Host = "example.com", .RawQuery = "only=query"},
       nullptr},
      {"tovmod://install/some-mod",
       {.Scheme = "tovmod", .Host = "install", .Path = "/some-mod"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = ParseURL(c.text);
    // ASSERT ends the test here because the lines below dereference u.
    ASSERT_TRUE(u) << u.error().text();
    EXPECT_EQ(u->Scheme, c.want.Scheme);
    EXPECT_EQ(u->User, c.want.User);
    EXPECT_EQ(u->HasUser, c.want.HasUser);
    EXPECT_EQ(u->Host, c.want.Host);
    EXPECT_EQ(u->Port, c.want.Port);
    EXPECT_EQ(u->Path, c.want.Path);
    EXPECT_EQ(u->RawQuery, c.want.RawQuery);
    EXPECT_EQ(u->ForceQuery, c.want.ForceQuery);
    EXPECT_EQ(u->Fragment, c.want.Fragment);
    EXPECT_EQ(u->String(), c.written ? c.written : c.text);
  }
}

TEST(URL, RefusesAddressesWithoutSchemeOrHost) {
  // The rows fail for different reasons: no scheme, no host, an unclosed IPv6 bracket, a port
  // above 65535 and a port that is not a number.
  for (const char* bad : {
           "",
           "example.com/mods",
           "/relative/path",
           "https://",
           "https:///path-only",
           "mailto:someone@example.com",
           "http://[::1/x",
           "http://example.com:99999/",
           "http://example.com:port/",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseURL(bad));
  }
}

TEST(URL, ResolvesReferencesAgainstABase) {
  // The base ends in a file name and a query so the rows can show what is dropped: "file.vpk"
  // replaces builds.json and loses "v=2", while "?v=3" keeps the path and replaces only the query.
  auto base = ParseURL("https://mods.example.com/packs/builds.json?v=2");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"file.vpk", "https://mods.example.com/packs/file.vpk"},
      {"./sub/file.vpk", "https://mods.example.com/packs/sub/file.vpk"},
      {"../up.vpk", "https://mods.example.com/up.vpk"},
      {"/root.vpk", "https://mods.example.com/root.vpk"},
      {"//cdn.example.net/x.zip", "https://cdn.example.net/x.zip"},
      {"http://other.example.org/y", "http://other.example.org/y"},
      {"?v=3", "https://mods.example.com/packs/builds.json?v=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto u = ResolveURL(*base, c.ref);
    ASSERT_TRUE(u) << u.error().text();
    EXPECT_EQ(u->String(), c.want);
  }
}

}  // namespace
}  // namespace tov::fetch
