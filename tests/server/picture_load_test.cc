// Pictures whose server never answers must not take the threads the page's
// own calls need: the real server and application, a picture server that
// holds every request, and more picture requests than the server runs at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes/fake_gamebanana.h"
#include "fetch/url.h"
#include "server/served_app.h"
#include "support/process.h"

namespace tov::server {
namespace {

// Declared first, so the application can name its address.
struct HangingPictures {
  HangingPictures() {
    site.server().HandlePrefix("GET", "/pics/hang-", [this](const tools::Request&) {
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
      return tools::Reply{.status = 404};
    });
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  size_t Held() {
    size_t n = 0;
    for (const auto& r : site.server().Requests()) n += r.path.starts_with("/pics/hang-");
    return n;
  }

  tools::FakeSite site;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

class PictureLoad : public HangingPictures, public testing::ServedApp {
 protected:
  PictureLoad() : ServedApp(app::AppConfig{.fetchConfig = {.retryDelays = {}}, .sites = {site.CatalogURL()}}) {}
};

TEST_F(PictureLoad, StatusAnswersWhileManyPicturesHang) {
  constexpr int kPictures = 70;  // more than the server's 64 requests at once
  std::vector<std::thread> page;
  for (int i = 0; i < kPictures; i++) {
    page.emplace_back([this, i] {
      const std::string address = site.Base() + "/pics/hang-" + std::to_string(i) + ".png";
      (void)get("/img?u=" + fetch::QueryEscape(address));
    });
  }
  ASSERT_TRUE(tov::testing::WaitUntil(20, [&] { return Held() >= 16; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const auto start = std::chrono::steady_clock::now();
  auto status = get("/api/status");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status.status, 200);
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_LE(Held(), 16u) << "picture downloads at once stay well below the request cap";

  Release();
  for (auto& th : page) th.join();
}

}  // namespace
}  // namespace tov::server
