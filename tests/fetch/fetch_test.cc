/*
 * Runs downloads against a local fake HTTP server and checks both what ends up on disk and which
 * requests the server saw. Many tests go through the fixture's runJob, which fetches /f into
 * out.bin by way of out.bin.part; what the server serves is set separately, so expected and actual
 * content can be made to differ. Faults set on an address make the server drop, stall, corrupt or
 * refuse an answer, and the recorded Range headers then show where each try began. The remaining
 * tests call Get, GetAuth or small helpers directly, for redirects, deadlines, read limits,
 * waiting times and where a key may be sent.
 */
#include "fetch/fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/log.h"
#include "fakes/fake_server.h"
#include "fetch/internal.h"
#include "fsutil/fsutil.h"
#include "support/digests.h"
#include "support/threads.h"

namespace tov::fetch {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using tools::Fault;
using tools::FakeServer;

// The same length and seed give the same bytes each time, and a shorter result is the beginning of
// a longer one. The arithmetic wraps at 32 bits; the top byte is used because the low bits of such
// a generator repeat after a few steps.
std::string makeData(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// Opened in binary mode, as in writeAll, so that Windows does not translate line ends and change
// the bytes compared.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the data is written out when this returns.
void writeAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Collects log text for the tests to search. Both methods take the lock and Text hands out a copy,
// so lines written from another thread cannot change a string while it is searched.
class CaptureLog : public LogSink {
 public:
  bool Write(std::string_view b) override {
    std::lock_guard lock(mu);
    text += b;
    return true;
  }
  std::string Text() {
    std::lock_guard lock(mu);
    return text;
  }
  std::mutex mu;
  std::string text;
};

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part keeps test processes that run side by side out of each other's folder.
    dir = fs::temp_directory_path() / ("tov-fetch-" + fsutil::RandomHex(6));
    fs::create_directories(dir);
    SetLogSinks({&log, &UILog()});
  }
  void TearDown() override {
    // The sinks are changed before the fixture goes away, because the logger would otherwise keep
    // a pointer to its member log. stderrSink is static for the same reason: it stays in use after
    // this method has returned.
    static StderrLogSink stderrSink;
    SetLogSinks({&UILog(), &stderrSink});
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  // Runs a sha256 job for data served at /f; dest "out.bin".
  Error runJob(const std::string& data, bool keep = true, const Ctx& ctx = Context::Background(),
               int64_t size = -1) {
    // data is what the job expects, not what the server sends. A negative size stands for data's
    // own length; 0 is passed on as "size not known", and a test can declare a wrong size on
    // purpose.
    Job job{site.Base() + "/f", path("out.bin"),
            Checksum{"sha256", testing::Sha256Hex(data), size < 0 ? static_cast<int64_t>(data.size()) : size},
            std::nullopt, keep};
    return job.Run(ctx, cfg);
  }
  // One entry for each request, in order. An empty string is a request without a Range header,
  // which asks for the file from byte 0.
  std::vector<std::string> ranges(const std::string& p = "/f") {
    std::vector<std::string> out;
    for (const auto& s : site.RequestsFor(p)) out.push_back(s.range);
    return out;
  }

  // Three delays allow three retries, so at most four tries in a row. The values are short to keep
  // the tests quick, and they appear in the log texts checked below.
  FetchConfig cfg{.retryDelays = {milliseconds(5), milliseconds(5), milliseconds(5)},
                  .stallTimeout = milliseconds(300)};
  fs::path dir;
  CaptureLog log;
  FakeServer site;
};

TEST_F(FetchTest, DownloadsVerifiesAndReportsProgress) {
  cfg.userAgent = "TovLoader/9.9";
  const std::string data = makeData(700000);
  site.SetFile("/f", data);
  std::vector<std::pair<int64_t, int64_t>> reports;
  Ctx ctx = WithProgress(Context::Background(), [&](int64_t d, int64_t t) { reports.push_back({d, t}); });
  ASSERT_FALSE(runJob(data, true, ctx));
  EXPECT_EQ(readAll(path("out.bin")), data);
  EXPECT_FALSE(fs::exists(path("out.bin.part")));
  ASSERT_FALSE(reports.empty());
  // The first report comes before any data has arrived and the last one after all of it.
  EXPECT_EQ(reports.front(), (std::pair<int64_t, int64_t>{0, 700000}));
  EXPECT_EQ(reports.back(), (std::pair<int64_t, int64_t>{700000, 700000}));
  auto seen = site.RequestsFor("/f");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].userAgent, "TovLoader/9.9");
  EXPECT_EQ(seen[0].range, "");
}

TEST_F(FetchTest, ProgressTotalFallsBackToContentLengthPlusResumedBytes) {
  const std::string data = makeData(100000);
  site.SetFile("/f", data);
  // With a declared size of 0 the total has to be put together: 60000 bytes announced by the
  // answer to the range request, plus the 40000 already here, make 100000.
  writeAll(path("out.bin.part"), data.substr(0, 40000));
  int64_t total = -1;
  Ctx ctx = WithProgress(Context::Background(), [&](int64_t, int64_t t) { total = t; });
  ASSERT_FALSE(runJob(data, true, ctx, 0));
  EXPECT_EQ(total, 100000);
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=40000-"});
  EXPECT_NE(log.Text().find("continuing the download of " + site.Base() + "/f at 0 MB"),
            std::string::npos);
}

TEST_F(FetchTest, PartialFileCases) {
  const std::string data = makeData(300000);
  site.SetFile("/f", data);
  struct Case {
    const char* name;
    std::string part;
    // {} means that no request is made at all, {""} that there is one from byte 0.
    std::vector<std::string> ranges;  // what the server must see
  };
  // In the last case 1000 foreign bytes are followed by the right data from byte 1000 on. The
  // length comes out as 300000 all the same, so only the digest can show that the file is wrong.
  const std::vector<Case> cases = {
      {"complete and right: no request", data, {}},
      {"longer than the size: from byte 0", data + "xx", {""}},
      {"resumed from its length", data.substr(0, 123456), {"bytes=123456-"}},
      // A resumed file whose digest fails is fetched once more from 0 at once.
      {"wrong prefix: again from 0", std::string(1000, 'z'), {"bytes=1000-", ""}},
  };
  // out.bin holds the same bytes after each case, so it is the list of ranges that tells the ways
  // there apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.ClearRequests();
    writeAll(path("out.bin.part"), c.part);
    ASSERT_FALSE(runJob(data));
    EXPECT_EQ(readAll(path("out.bin")), data);
    EXPECT_EQ(ranges(), c.ranges);
    EXPECT_FALSE(fs::exists(path("out.bin.part")));
  }
}

TEST_F(FetchTest, ServerFaultsDuringDownload) {
  const std::string data = makeData(400000);
  site.SetFile("/f", data);
  struct Case {
    const char* name;
    std::string part;  // left by an earlier run
    Fault fault;
    std::vector<std::string> ranges;
  };
  // With times left at its default the fault hits one request only: the second, from byte 150000,
  // brings the remaining 250000 bytes without another break.
  Fault drop;
  drop.dropAfter = 150000;
  Fault stall;
  stall.stallAfter = 100000;
  // The server answers the range request with the whole file. Appended to the 5000 bytes already
  // there it would make 405000, so writing has to begin again at byte 0.
  Fault ignore;
  ignore.ignoreRange = true;
  Fault range416;
  range416.status = 416;
  // Only requests with a Range are refused, so the one that follows without it gets the file.
  range416.statusOnlyForRange = true;
  Fault busy;
  busy.status = 503;
  busy.retryAfter = "0";
  // Two refusals and then the file make three requests. Nothing was received in between, so each
  // of them starts from byte 0.
  busy.times = 2;
  const std::vector<Case> cases = {
      {"connection dropped: resumes where it broke", "", drop, {"", "bytes=150000-"}},
      {"stall: resumes after the stall timer", "", stall, {"", "bytes=100000-"}},
      {"200 to a range: written from byte 0", data.substr(0, 5000), ignore, {"bytes=5000-"}},
      {"416: emptied and fetched again from 0", data.substr(0, 5000), range416, {"bytes=5000-", ""}},
      {"503 twice: retried", "", busy, {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.ClearRequests();
    if (c.part.empty()) {
      fs::remove(path("out.bin.part"));
    } else {
      writeAll(path("out.bin.part"), c.part);
    }
    site.SetFault("/f", c.fault);
    ASSERT_FALSE(runJob(data));
    EXPECT_EQ(readAll(path("out.bin")), data);
    EXPECT_EQ(ranges(), c.ranges);
  }
  site.ReleaseStalls();
  // The figures follow from the set-up: 100000 bytes are shown as 0 MB, 300ms is the fixture's
  // stall timeout and 5ms its first retry delay.
  EXPECT_NE(log.Text().find("broke off at 0 MB (no data for 300ms); continuing in 5ms"),
            std::string::npos);
}

TEST_F(FetchTest, FinalStatusesAreNotRetried) {
  site.SetFile("/f", "x");
  // The fault acts once, so a second request would have succeeded. The error and the single
  // request together show that there was none.
  for (int code : {404, 500}) {
    site.ClearRequests();
    Fault f;
    f.status = code;
    site.SetFault("/f", f);
    Error err = runJob("x");
    EXPECT_EQ(err.text(), fmt::format("{}/f: HTTP {}", site.Base(), code));
    EXPECT_EQ(StatusCode(err), code);
    EXPECT_EQ(site.RequestsFor("/f").size(), 1u);
    EXPECT_FALSE(fs::exists(path("out.bin")));
  }
  // 503 every time: the first try and three retries, then the status error.
  site.ClearRequests();
  Fault always;
  always.status = 503;
  // -1 keeps the fault in force for every request.
  always.times = -1;
  site.SetFault("/f", always);
  auto r = Get(Context::Background(), cfg, site.Base() + "/f");
  ASSERT_FALSE(r);
  EXPECT_EQ(StatusCode(r.error()), 503);
  EXPECT_EQ(site.RequestsFor("/f").size(), 4u);
}

// The second argument is the present time in Unix seconds. It matters only for dates: a plain
// number is taken as seconds to wait, and text that is neither gives no wait.
TEST_F(FetchTest, RetryWaitHonoursRetryAfterWithCap) {
  EXPECT_EQ(internal::retryAfterOf("120", 0), std::chrono::seconds(120));
  EXPECT_EQ(internal::retryAfterOf("0", 0), Duration(0));
  EXPECT_EQ(internal::retryAfterOf("soon", 0), Duration(0));
  EXPECT_EQ(internal::retryAfterOf("", 0), Duration(0));
  // Sun, 06 Nov 1994 08:49:37 GMT is 784111777.
  EXPECT_EQ(internal::retryAfterOf("Sun, 06 Nov 1994 08:49:37 GMT", 784111770),
            std::chrono::seconds(7));
  // The two older HTTP date forms are read as well. The first names the present second, so nothing
  // is left to wait; for the second, 784111777 - 784111767 leaves 10.
  EXPECT_EQ(internal::retryAfterOf("Sunday, 06-Nov-94 08:49:37 GMT", 784111777), Duration(0));
  EXPECT_EQ(internal::retryAfterOf("Sun Nov  6 08:49:37 1994", 784111767),
            std::chrono::seconds(10));
  // Statuses 429 and 504 are worth another try, while 500 and an error that carries no status are
  // not.
  EXPECT_TRUE(internal::retryable(StatusError("u", 429)));
  EXPECT_TRUE(internal::retryable(StatusError("u", 504)));
  EXPECT_FALSE(internal::retryable(StatusError("u", 500)));
  EXPECT_FALSE(internal::retryable(Error::New("other")));
}

TEST_F(FetchTest, BadFilesAreDeletedAndFailAtOnce) {
  const std::string data = makeData(50000);
  site.SetFile("/f", data);
  Fault corrupt;
  corrupt.corrupt = true;
  site.SetFault("/f", corrupt);
  // The server would send good bytes the second time, yet only one request is made: a wrong digest
  // is final when the download began at byte 0, unlike after a resume.
  Error err = runJob(data);
  ASSERT_TRUE(err.Is(errBadFile));
  EXPECT_TRUE(err.text().starts_with("checksum mismatch for " + site.Base() + "/f (got "));
  EXPECT_TRUE(err.text().ends_with(", expected " + testing::Sha256Hex(data) + ")"));
  EXPECT_FALSE(fs::exists(path("out.bin.part")));
  EXPECT_EQ(site.RequestsFor("/f").size(), 1u);

  // The digest belongs to the full 50000 bytes, so the declared size alone is what makes this file
  // bad.
  err = runJob(data, true, Context::Background(), 49999);
  EXPECT_EQ(err.text(), "download size 50000, expected 49999");
  EXPECT_FALSE(fs::exists(path("out.bin.part")));

  // An empty digest is refused for sha256. The error speaks of the checksum and not of an HTTP
  // status, although nothing was set up at this address.
  Job none{site.Base() + "/nothing", path("out.bin"), Checksum{"sha256", "", 0}, std::nullopt, true};
  EXPECT_EQ(none.Run(Context::Background(), cfg).text(), "no checksum for " + site.Base() + "/nothing");
}

TEST_F(FetchTest, DigestKindsAndLetterCase) {
  const std::string data = makeData(20000);
  site.SetFile("/f", data);
  std::string upper = testing::Sha256Hex(data);
  // toupper is only defined for values an unsigned char can hold, hence the inner cast.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    Checksum sum;
    bool ok;
  };
  // Neither the algorithm's name nor the digest depends on letter case. A size of 0 switches the
  // size check off, so the third case fails on the digest alone; "none" still checks a size when
  // one is given, and 19999 is one byte short.
  const std::vector<Case> cases = {
      {{"sha256", upper, 20000}, true},
      {{"MD5", testing::Md5Hex(data), 20000}, true},
      {{"md5", testing::Sha256Hex(data), 0}, false},
      {{"none", "", 0}, true},
      {{"none", "", 19999}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sum.Algo + " " + c.sum.Hex);
    Job job{site.Base() + "/f", path("out.bin"), c.sum, std::nullopt, true};
    // An Error counts as true when something failed, so the negation means success.
    EXPECT_EQ(!job.Run(Context::Background(), cfg), c.ok);
  }
  // "none" never resumes: a leftover partial file is thrown away first.
  site.ClearRequests();
  writeAll(path("out.bin.part"), "leftover");
  // Without a digest nothing could show that the 8 leftover bytes do not belong to the file, so
  // continuing from them would spoil the result unnoticed.
  Job none{site.Base() + "/f", path("out.bin"), {"none", "", 0}, std::nullopt, true};
  ASSERT_FALSE(none.Run(Context::Background(), cfg));
  EXPECT_EQ(readAll(path("out.bin")), data);
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
}

TEST_F(FetchTest, StopKeepsPartialFileAndNextRunResumes) {
  const std::string data = makeData(600000);
  site.SetFile("/f", data);
  // Far longer than the test takes, so that the cancel ends the stalled download and not the stall
  // timer, which would start another try.
  cfg.stallTimeout = std::chrono::seconds(30);
  Fault stall;
  stall.stallAfter = 250000;
  site.SetFault("/f", stall);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancels from within the progress report, at the very byte where the server stops sending. That
  // is why the partial file has exactly 250000 bytes.
  Ctx withProgress = WithProgress(ctx, [&](int64_t done, int64_t) {
    if (done >= 250000) cancel();
  });
  Error err = runJob(data, true, withProgress);
  site.ReleaseStalls();
  ASSERT_TRUE(err.Is(ErrCanceled)) << err.text();
  EXPECT_EQ(fs::file_size(path("out.bin.part")), 250000u);
  EXPECT_FALSE(fs::exists(path("out.bin")));

  site.ClearRequests();
  ASSERT_FALSE(runJob(data));
  EXPECT_EQ(readAll(path("out.bin")), data);
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=250000-"});

  // Without keeping partials a stop leaves nothing.
  fs::remove(path("out.bin"));
  // The first run used the fault up, so it is set again. The context has to be new as well, since
  // a cancelled one stays cancelled.
  site.SetFault("/f", stall);
  auto [ctx2, cancel2] = Context::WithCancel(Context::Background());
  Ctx p2 = WithProgress(ctx2, [&](int64_t done, int64_t) {
    if (done >= 250000) cancel2();
  });
  EXPECT_TRUE(runJob(data, false, p2).Is(ErrCanceled));
  site.ReleaseStalls();
  EXPECT_FALSE(fs::exists(path("out.bin.part")));
}

TEST_F(FetchTest, RedirectChainsStopAtTenRequests) {
  site.SetFile("/end", "done");
  for (int i = 1; i <= 10; i++) {
    site.Redirect("/r" + std::to_string(i), i == 10 ? "/end" : "/r" + std::to_string(i + 1));
  }
  // /r2 .. /r10 then /end: ten requests.
  auto ok = Get(Context::Background(), cfg, site.Base() + "/r2");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->Body, "done");
  // One hop more: /r1 to /r10 and then /end would be eleven requests.
  auto tooMany = Get(Context::Background(), cfg, site.Base() + "/r1");
  ASSERT_FALSE(tooMany);
  EXPECT_TRUE(tooMany.error().Is(ErrTooManyRedirects));
  EXPECT_NE(tooMany.error().text().find("too many redirects"), std::string::npos);
}

TEST_F(FetchTest, StatusErrorNamesTheRequestedAddress) {
  site.Redirect("/moved", "/gone");
  Fault missing;
  missing.status = 404;
  site.SetFile("/gone", "x");
  site.SetFault("/gone", missing);
  // The 404 is given by /gone, the target of the redirect, but the error names the address the
  // caller asked for.
  auto r = Get(Context::Background(), cfg, site.Base() + "/moved");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), site.Base() + "/moved: HTTP 404");
  EXPECT_EQ(StatusCode(r.error()), 404);
}

TEST_F(FetchTest, AddressesWithSpacesAndNonAsciiBytes) {
  site.SetFile("/dir/a b.zip", "spaced");
  site.SetFile("/dir/caf\xc3\xa9.zip", "accent");
  // Both targets carry raw spaces, so an address taken from a redirect has to be encoded just like
  // one passed in by the caller.
  site.Redirect("/relative", "/dir/a b.zip?x=1 2");
  site.Redirect("/absolute", site.Base() + "/dir/a b.zip?x=1 2");
  struct Case {
    std::string address;
    std::string body;
    std::string path, query;  // as the server saw the last request
  };
  // The server records the path decoded and the query as it was sent, so a space shows as itself
  // in the one and as %20 in the other. The third case has its space encoded already and must not
  // be encoded twice.
  const std::vector<Case> cases = {
      {"/dir/a b.zip", "spaced", "/dir/a b.zip", ""},
      {"/dir/a b.zip?name=x y", "spaced", "/dir/a b.zip", "name=x%20y"},
      {"/dir/a%20b.zip", "spaced", "/dir/a b.zip", ""},
      {"/dir/caf\xc3\xa9.zip", "accent", "/dir/caf\xc3\xa9.zip", ""},
      {"/relative", "spaced", "/dir/a b.zip", "x=1%202"},
      {"/absolute", "spaced", "/dir/a b.zip", "x=1%202"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    site.ClearRequests();
    auto r = Get(Context::Background(), cfg, site.Base() + c.address);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->Body, c.body);
    auto seen = site.Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().path, c.path);
    EXPECT_EQ(seen.back().query, c.query);
  }
  // Spaces are put right only after the host; one inside the host makes the address invalid.
  EXPECT_FALSE(ParseURL("http://a b/x"));
}

TEST_F(FetchTest, BodyLongerThanTheDeclaredSizeStopsAtOnce) {
  // The server sends 4194304 bytes where 1048576 are declared.
  const std::string data = makeData(4 << 20);
  const int64_t declared = 1 << 20;
  site.SetFile("/f", data);
  struct Case {
    const char* name;
    std::string part;  // left by an earlier run
  };
  const std::vector<Case> cases = {
      {"fresh", ""},
      {"resumed", data.substr(0, 300000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.part.empty()) writeAll(path("out.bin.part"), c.part);
    int64_t most = 0;
    Ctx ctx = WithProgress(Context::Background(),
                           [&](int64_t done, int64_t) { most = std::max(most, done); });
    // The digest is that of the first 1048576 bytes. Cutting the body off there and accepting it
    // would pass the checksum, so the surplus itself has to be treated as an error.
    Error err = runJob(data.substr(0, declared), true, ctx, declared);
    ASSERT_TRUE(err.Is(errBadFile)) << err.text();
    EXPECT_TRUE(err.text().starts_with("download size ")) << err.text();
    EXPECT_TRUE(err.text().ends_with(fmt::format(", expected {}", declared))) << err.text();
    // Progress must not run past the declared size, not even for the piece of data that goes over
    // it.
    EXPECT_LE(most, declared);
    EXPECT_FALSE(fs::exists(path("out.bin.part")));
    EXPECT_FALSE(fs::exists(path("out.bin")));
  }
}

TEST_F(FetchTest, TimersCostNoThreads) {
  // Fifty pending one-hour timers leave the thread count as it was: a timer is looked at by the
  // requests that use its context and has no thread waiting for it.
  const size_t before = tov::testing::LiveThreads();
  std::vector<std::unique_ptr<CancelTimer>> timers;
  for (int i = 0; i < 50; i++) {
    timers.push_back(std::make_unique<CancelTimer>(Context::Background(), std::chrono::hours(1)));
  }
  EXPECT_EQ(tov::testing::LiveThreads(), before);
}

TEST_F(FetchTest, DeadlinesEndShortRequests) {
  site.SetFile("/slow", makeData(100000));
  site.SetFile("/busy", "x");
  Fault stall;
  stall.stallAfter = 10;
  stall.times = -1;
  site.SetFault("/slow", stall);
  Fault busy;
  busy.status = 503;
  busy.retryAfter = "10";
  busy.times = -1;
  site.SetFault("/busy", busy);
  struct Case {
    const char* path;
    std::string text;
    size_t requests;
  };
  const std::vector<Case> cases = {
      // The body stops coming: the request loop ends it.
      {"/slow", "Get \"" + site.Base() + "/slow\": context deadline exceeded", 1},
      // The moment passes during the ten-second wait for the next try.
      {"/busy", "context deadline exceeded", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    site.ClearRequests();
    // A timer further up with a later moment does not hide the nearer one.
    CancelTimer outer(Context::Background(), std::chrono::hours(1));
    // Nested in outer, so the request runs under both deadlines. Only the one that passed may
    // report itself as fired.
    CancelTimer inner(outer.ctx(), milliseconds(300));
    auto r = Get(inner.ctx(), cfg, site.Base() + c.path);
    ASSERT_FALSE(r);
    // The text names the request only when one was under way. During the wait between tries there
    // is none, so /busy gives the bare deadline text.
    EXPECT_EQ(DeadlineError(inner, r.error()).text(), c.text);
    EXPECT_TRUE(inner.Fired());
    EXPECT_FALSE(outer.Fired());
    EXPECT_EQ(site.RequestsFor(c.path).size(), c.requests);
  }
  site.ReleaseStalls();
}

TEST_F(FetchTest, KeyGoesOnlyToItsOwnOrigin) {
  // A second server has a base address of its own and so counts as another origin.
  FakeServer other;
  other.SetFile("/file", "elsewhere");
  site.SetFile("/repo.json", "{}");
  site.SetFile("/back", "home");
  site.Redirect("/away", other.Base() + "/file");
  other.Redirect("/return", site.Base() + "/back");
  Fault busy;
  busy.status = 503;
  busy.retryAfter = "0";
  // Refuses the first request only. The retry is a new request and has to carry the key again.
  site.SetFault("/repo.json", busy);

  Auth auth{*ParseURL(site.Base() + "/repo.json"), "s3cret-key"};
  ASSERT_TRUE(GetAuth(Context::Background(), cfg, site.Base() + "/repo.json", &auth));
  // Starts at the key's origin and is sent elsewhere: the key goes with the first request and must
  // be left out of the second. The next call takes the opposite way and gains the key only on the
  // last hop.
  ASSERT_TRUE(GetAuth(Context::Background(), cfg, site.Base() + "/away", &auth));
  ASSERT_TRUE(GetAuth(Context::Background(), cfg, other.Base() + "/return", &auth));

  for (const auto& s : site.Requests()) {
    EXPECT_EQ(s.authorization, "Bearer s3cret-key") << s.path;
  }
  EXPECT_EQ(site.Requests().size(), 4u);  // repo.json twice, away, back
  ASSERT_EQ(other.Requests().size(), 2u);
  for (const auto& s : other.Requests()) EXPECT_EQ(s.authorization, "") << s.path;
  // Shows that the retry was logged, so the check after it does not pass merely because the log is
  // empty.
  EXPECT_NE(log.Text().find("trying again in 5ms"), std::string::npos);
  EXPECT_EQ(log.Text().find("s3cret-key"), std::string::npos);
}

TEST_F(FetchTest, SameOriginRules) {
  auto origin = *ParseURL("https://Repo.Example.com/mods/repo.json");
  struct Case {
    const char* url;
    bool same;
  };
  // Scheme, host and port all have to agree. Letter case does not count, and a missing port means
  // the scheme's default, so :443 changes nothing for https. In the last case the port would fit
  // but the scheme is http.
  const std::vector<Case> cases = {
      {"https://repo.example.com/other/file.vpk", true},
      {"HTTPS://REPO.EXAMPLE.COM/x", true},
      {"https://repo.example.com:443/x", true},
      {"http://repo.example.com/x", false},
      {"https://repo.example.com:8443/x", false},
      {"https://cdn.example.com/x", false},
      {"http://repo.example.com:443/x", false},
  };
  Auth auth{origin, "k"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = ParseURL(c.url);
    ASSERT_TRUE(u);
    EXPECT_EQ(SameOrigin(*u, origin), c.same);
    EXPECT_EQ(auth.Apply(*u).has_value(), c.same);
  }
  // An empty key or a missing origin yields no header, even for a matching address. The extra
  // parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_FALSE((Auth{origin, ""}.Apply(origin)));
  EXPECT_FALSE((Auth{std::nullopt, "k"}.Apply(origin)));
}

TEST_F(FetchTest, GetReadsUpToTheLimit) {
  site.SetFile("/big", std::string(5000, 'a'));
  // The limit cuts the body short without an error: 1001 of the 5000 bytes come back and the call
  // still succeeds.
  auto r = Get(Context::Background(), cfg, site.Base() + "/big", 1001);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Body.size(), 1001u);
  // Nothing is expected to listen on port 1, so this is a failed connection, not an HTTP status.
  auto refused = Get(Context::Background(), cfg, "http://127.0.0.1:1/nothing");
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace tov::fetch
