// The console-log watcher against a log written the way the game writes it:
// Windows line ends, lines that arrive in pieces, a log that is truncated or
// replaced, and a huge log from earlier games.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "alert/detect.h"
#include "alert/watcher.h"
#include "support/files.h"

namespace tov::alert {
namespace {

using namespace std::chrono_literals;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TOV_FIXTURES) + "/consolelog/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The game's printf templates from the fixture, filled in with numbers.
std::vector<std::string> gameTemplates() {
  std::vector<std::string> out;
  std::istringstream in(fixture("deadlock_log_format_strings_build6405.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t at = line.find(": ");
    std::string t = line.substr(line.find(": ", at + 1) + 2);
    if (t.ends_with("\\n")) t.resize(t.size() - 2);
    t = std::regex_replace(t, std::regex("%llu"), "41234567");
    t = std::regex_replace(t, std::regex("%[ud]"), "7");
    t = std::regex_replace(t, std::regex("%s"), "steamid:90180745319929874");
    out.push_back(t);
  }
  return out;
}

TEST(DetectTest, GameLinesAndOthers) {
  const std::string ticket =
      "[SteamNetSockets] Received Steam datagram ticket for server steamid:90180745319929874 vport 0. "
      "match_id=7577922815 mm=1 flg=rsmanual";
  struct Case {
    std::string line;
    std::optional<std::string> id;
  };
  std::vector<Case> cases = {
      {"[Client] Lobby 29384756 for Match 41234567 created", "41234567"},
      {"Lobby 1 for Match 2 created\r", "2"},
      {ticket, "7577922815"},
      {"[Client] CCitadel_PlayController::OnMatchFormed", ""},
      {"Lobby 29384756 for Match 41234567 destroyed", std::nullopt},
      {"Lobby for Match 41234567 created", std::nullopt},
      {"Steam datagram ticket found to connect to 'x' match_id=5", std::nullopt},
      {"", std::nullopt},
  };
  // Every other template of the game, and every line of a real client log
  // but its ticket line, is no match.
  for (const std::string& t : gameTemplates()) {
    if (t.find("for Match") != std::string::npos && t.ends_with("created")) continue;
    if (t.find("OnMatchFormed") != std::string::npos) continue;
    if (t.starts_with("Received Steam datagram ticket")) continue;
    cases.push_back({t, std::nullopt});
  }
  std::istringstream log(fixture("dota2_console_issue15333_excerpt.log"));
  for (std::string line; std::getline(log, line);) {
    if (line != ticket) cases.push_back({line, std::nullopt});
  }
  ASSERT_GT(cases.size(), 30u);
  for (const auto& c : cases) EXPECT_EQ(Detect(c.line), c.id) << c.line;
}

class LogWriter {
 public:
  explicit LogWriter(std::string path) : path_(std::move(path)) {}
  void Append(const std::string& text) {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out << text;
  }
  void Truncate(const std::string& text) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // A new file put in place of the old one, as a game that starts a new
  // log beside the open one and renames it does.
  void Replace(const std::string& text) {
    std::ofstream(path_ + ".new", std::ios::binary) << text;
    std::filesystem::rename(path_ + ".new", path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string crlf(const std::string& line) { return line + "\r\n"; }

TEST(WatcherTest, FollowsTheGrowingLog) {
  testing::TempDir dir;
  LogWriter log(dir / "console.log");
  const std::string noise = crlf("[GCClient] Recv msg 7170 (k_EMsgGCReadyUpStatus), 22 bytes");
  const std::string lobby = crlf("[Client] Lobby 11 for Match 900 created");
  const std::string ticket = crlf(
      "[SteamNetSockets] Received Steam datagram ticket for server steamid:1 vport 0. match_id=900 mm=1");
  const std::string marker = crlf("[Client] CCitadel_PlayController::OnMatchFormed");

  // Half a gigabyte would do the same; 100 MB of an earlier game's log,
  // ending in a match, is there before the game starts.
  {
    std::ofstream out(log.path(), std::ios::binary);
    std::string block(1 << 20, 'x');
    block.back() = '\n';
    for (int i = 0; i < 100; i++) out << block;
    out << crlf("[Client] Lobby 10 for Match 899 created");
  }

  struct Step {
    std::string what;
    std::function<void()> write;
    Duration later;
    bool running;
    bool match;
    std::string id;
  };
  const std::vector<Step> steps = {
      {"game not running", [] {}, 0s, false, false, ""},
      {"game seen starting", [] {}, 1s, true, false, ""},
      {"queue noise", [&] { log.Append(noise + noise); }, 1s, true, false, ""},
      {"half a lobby line", [&] { log.Append(lobby.substr(0, 20)); }, 1s, true, false, ""},
      {"the rest of it", [&] { log.Append(lobby.substr(20) + noise); }, 1s, true, true, "900"},
      {"the same match twice more", [&] { log.Append(ticket + marker); }, 1s, true, false, ""},
      {"a marker 30 s on", [&] { log.Append(marker); }, 30s, true, false, ""},
      {"the game stops", [] {}, 1s, false, false, ""},
      {"and starts again", [] {}, 1s, true, false, ""},
      {"the last id ten minutes later", [&] { log.Append(lobby); }, 600s, true, false, ""},
      {"a marker over a minute after the alert", [&] { log.Append(marker); }, 1s, true, true, ""},
      {"a new, shorter log", [&] { log.Truncate(crlf("Lobby 12 for Match 901 created")); }, 61s, true, true, "901"},
      {"a replaced, longer log", [&] { log.Replace(std::string(300, '-') + "\n" + crlf("Lobby 13 for Match 902 created")); },
       61s, true, true, "902"},
  };
  Watcher w(log.path());
  Time now = *Time::Parse("2026-06-01T12:00:00Z");
  for (const Step& s : steps) {
    s.write();
    now = now.Add(s.later);
    PollResult r = w.Poll(s.running, now);
    EXPECT_EQ(r.Match, s.match) << s.what;
    if (s.match) { EXPECT_EQ(r.MatchID, s.id) << s.what; }
    EXPECT_FALSE(r.LogMissing) << s.what;
  }
  // The old log was never read: only what the game wrote after it started.
  EXPECT_LT(w.BytesRead(), 4096) << "bytes read";
}

TEST(WatcherTest, ReadsAtMostFourMebibytesPerLook) {
  testing::TempDir dir;
  LogWriter log(dir / "console.log");
  log.Append(crlf("start"));
  Watcher w(log.path());
  Time now = *Time::Parse("2026-06-01T12:00:00Z");
  w.Poll(true, now);
  // An old match line, then more than 4 MiB, then a new one: only the new
  // one is within the window a look reads.
  log.Append(crlf("Lobby 1 for Match 1 created") + std::string(5 << 20, 'y') + "\n" +
             crlf("Lobby 2 for Match 2 created"));
  PollResult r = w.Poll(true, now.Add(1s));
  EXPECT_TRUE(r.Match);
  EXPECT_EQ(r.MatchID, "2");
  EXPECT_EQ(w.BytesRead(), 4194304) << "4 MiB";
}

TEST(WatcherTest, LogMissingAfterAMinuteWithoutWriting) {
  testing::TempDir dir;
  struct Case {
    std::string what;
    bool fileAtStart;
    Duration after;
    bool missing;
  };
  const std::vector<Case> cases = {
      {"no log, 59 s", false, 59s, false},
      {"no log, 60 s", false, 60s, true},
      {"unchanged log, 60 s", true, 60s, true},
      {"unchanged log, 10 s", true, 10s, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir / (c.what + ".log");
    if (c.fileAtStart) LogWriter(path).Append(crlf("old"));
    Watcher w(path);
    Time t = *Time::Parse("2026-06-01T12:00:00Z");
    w.Poll(true, t);
    PollResult r = w.Poll(true, t.Add(c.after));
    EXPECT_EQ(r.LogMissing, c.missing) << c.what;
    EXPECT_FALSE(r.Written) << c.what;
  }
}

}  // namespace
}  // namespace tov::alert
