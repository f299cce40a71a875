// Match alerts: the once-a-second look at the game's console log, the alerts
// it raises by the user's settings, and the phone link with its relay calls.
#include <memory>

#include "alert/phone.h"
#include "alert/watcher.h"
#include "app/app.h"
#include "base/log.h"
#include "catalog/catalog.h"
#include "fsutil/fsutil.h"
#include "steam/steam.h"

namespace tov::app {

// The watcher belongs to the loop: only its rounds touch it.
void App::watchQueue() {
  auto q = std::make_shared<QueueWatch>();
  tasks_.Every(config_.intervals.queueInterval, [this, q](const Ctx&) { queueTick(*q); });
}

void App::queueTick(QueueWatch& q) {
  bool on;
  std::string gameDir;
  {
    auto st = library_.Lock();
    on = st->Settings.QueueAlert;
    gameDir = st->GameDir;
    if (gameDir.empty()) {
      st.Run().queueLogMissing = false;
      q.w.reset();
      q.path.clear();
      return;
    }
  }
  const std::string path = fsutil::JoinPath(steam::Paths(gameDir).citadel, "console.log");
  if (!q.w || q.path != path) {
    q.w = std::make_unique<alert::Watcher>(path);
    q.path = path;
  }
  const bool running = gameCheck_.Look();
  const alert::PollResult r = q.w->Poll(running, now());
  {
    auto st = library_.Lock();
    if (r.Written) st.Run().logProven = true;
    st.Run().queueLogMissing = on && r.LogMissing;
  }
  if (r.Match && on && condebugOK()) onMatch(r.MatchID);
}

void App::onMatch(const std::string& id) {
  mods::Settings s = library_.Lock()->Settings;
  // A user who queued and walked away is reached on the phone whether or
  // not the game is in front.
  if (s.AlertPhone) tasks_.Go([this](const Ctx& ctx) { sendPhone(ctx, "match"); });
  if (hooks_.gameForeground()) {
    Logf("match {} found (Deadlock in front: no PC alert)", id);
    return;
  }
  Logf("match {} found: alerting", id);
  if (s.AlertFlash) hooks_.flashGame();
  if (s.AlertNotify) hooks_.alertNotify("Match found", "Your Deadlock match is loading.");
}

// --- Phones ---

alert::Relay App::relay() const {
  const std::string& api = config_.sites.alertAPI;
  return alert::Relay{.api = api.empty() ? catalog::siteBase(config_.sites.catalogURL) + "/api/alert" : api,
                      .cfg = config_.fetchConfig};
}

Result<std::string> App::alertKey(bool create) {
  std::lock_guard keyLock(alertKeyMu_);
  std::string stored, inMemory;
  {
    auto st = library_.Lock();
    stored = st->AlertKey;
    inMemory = st.Run().alertKeyInMemory;
  }
  if (!stored.empty()) {
    auto plain = sealer_.Open(stored);
    if (plain) {
      if (!alertKeyProblem_.empty()) {
        Logf("phone link key opened again");
        if (activity_.LastErr() == alertKeyProblem_) setErr(Error());
        alertKeyProblem_.clear();
      }
      return *plain;
    }
    if (!plain.error().Is(secrets::ErrCannotOpen)) {
      // The keyring is not there yet, locked or unreachable: the key is
      // fine and the phones stay linked.
      Error err = Wrapf(plain.error(), "phone link key: {}");
      if (err.text() != alertKeyProblem_) {
        Logf("{}", err);
        alertKeyProblem_ = err.text();
        setErr(err);
      }
      return Fail(err);
    }
    Logf("phone link key unreadable ({}): making a new one", plain.error());
    alertKeyProblem_.clear();
    auto st = library_.Lock();
    if (st->AlertKey == stored) {
      st->AlertKey.clear();
      st.SaveOrLog();
    }
  }
  if (!inMemory.empty() || !create) return inMemory;
  std::string key = alert::NewPhoneKey();
  auto sealed = sealer_.Seal(key);
  auto st = library_.Lock();
  if (!sealed) {
    // With nowhere to keep a sealing key, the key is never written down: it
    // lasts as long as this process, and phones are linked again after a
    // restart.
    Logf("phone link key kept in memory only: {}", sealed.error());
    st.Run().alertKeyInMemory = key;
    return key;
  }
  st->AlertKey = *sealed;
  if (Error err = st.Save()) return Fail(err);
  return key;
}

Result<std::string> App::AlertLink() {
  auto key = alertKey(true);
  if (!key) return Fail(key.error());
  return alert::PhoneLink(catalog::siteBase(config_.sites.catalogURL), *key);
}

Result<std::string> App::AlertQR() {
  auto link = AlertLink();
  if (!link) return Fail(link.error());
  return alert::QRCodePNG(*link);
}

Result<int> App::AlertPhones(const Ctx& ctx) {
  auto key = alertKey(false);
  if (!key || key->empty()) return 0;
  Json body;
  body["key"] = *key;
  body["status"] = true;
  JsonDoc answer;
  if (Error err = alert::PostAlert(ctx, relay(), body, &answer)) return Fail(err);
  auto it = answer.find("phones");
  if (it == answer.end() || !it->is_number_integer()) return 0;
  return it->get<int>();
}

Error App::AlertTest(const Ctx& ctx) {
  auto key = alertKey(false);
  if (!key) return key.error();
  if (key->empty()) return Error::New("Link your phone first");
  Json body;
  body["key"] = *key;
  body["send"] = "test";
  Error err = alert::PostAlert(ctx, relay(), body);
  if (fetch::StatusCode(err) == 429) return Error::New("Wait a few seconds before sending another test");
  return err;
}

Error App::AlertUnlink(const Ctx& ctx) {
  auto key = alertKey(false);
  // A key out of reach is no unlinking: the phones would stay linked.
  if (!key) return key.error();
  if (key->empty()) return Error();
  Json body;
  body["key"] = *key;
  body["unlink"] = true;
  if (Error err = alert::PostAlert(ctx, relay(), body)) return err;
  auto st = library_.Lock();
  st.Run().alertKeyInMemory.clear();
  if (st->AlertKey.empty()) return Error();
  st->AlertKey.clear();
  return st.Save();
}

void App::sendPhone(const Ctx& ctx, const std::string& kind) {
  auto key = alertKey(false);
  if (!key || key->empty()) return;
  // Quitting cancels ctx, which ends the wait and drops the second attempt.
  auto [child, cancel] = Context::WithCancel(ctx);
  auto waker = std::make_shared<Waker>();
  child->OnCancel([waker] { waker->Notify(); });
  auto wait = [&, child = child] {
    clock_.WaitFor(*waker, config_.intervals.phoneRetryDelay, [&] { return child->Cancelled(); });
    return !child->Cancelled();
  };
  if (Error err = alert::SendWithRetry(child, relay(), *key, kind, wait)) Logf("phone alert: {}", err);
}

}  // namespace tov::app
