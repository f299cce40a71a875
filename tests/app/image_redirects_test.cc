// A picture address on an allowed host may answer with a redirect: every
// hop must pass the same host rules as the address asked for, or the
// picture proxy reaches anything on this machine.
#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "fakes/fake_gamebanana.h"
#include "icon/icon.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

TEST(ImageRedirects, EveryHopPassesTheHostRules) {
  const std::string png = *icon::EncodePNG(icon::Render(32));
  tools::FakeSite site;
  testing::TestApp t{AppConfig{.fetchConfig = {.retryDelays = {}}, .sites = {site.CatalogURL()}}};
  site.server().SetFile("/pics/hud.png", png, "image/png");

  // Other local services, each with a picture-looking answer so that a
  // followed redirect would come back as a picture.
  tools::FakeServer otherLoopback("127.0.0.2");
  tools::FakeServer otherPort;
  tools::FakeServer v6("::1");
  for (auto* s : {&otherLoopback, &otherPort, &v6}) {
    s->SetFile("/secret.png", png, "image/png");
    s->SetFile("/admin/reset", png, "image/png");
  }
  const std::string v6Base = "http://[::1]:" + std::to_string(v6.Port());

  struct Case {
    std::string name;
    tools::FakeServer* target;  // where a followed redirect would land
    std::string location;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"another loopback address", &otherLoopback, otherLoopback.Base() + "/secret.png", false},
      {"IPv6 loopback", &v6, v6Base + "/secret.png", false},
      {"another port", &otherPort, otherPort.Base() + "/secret.png", false},
      {"another local service's path", &otherPort, otherPort.Base() + "/admin/reset", false},
      {"same origin", &site.server(), site.Base() + "/pics/hud.png", true},
      {"relative, same origin", &site.server(), "/pics/hud.png", true},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.target == &v6 && v6.Port() <= 0) {
      ADD_FAILURE() << "no IPv6 loopback here";
      continue;
    }
    // Straight to the target, and through an allowed hop first: each hop
    // counts, not only the first.
    for (const std::string& hops : {std::string("one"), std::string("two")}) {
      SCOPED_TRACE(hops);
      const std::string path = "/pics/go-" + std::to_string(i) + "-" + hops;
      if (hops == "one") {
        site.server().Redirect(path, c.location);
      } else {
        site.server().Redirect(path, path + "-next");
        site.server().Redirect(path + "-next", c.location);
      }
      c.target->ClearRequests();
      auto got = t->CachedImage(Context::Background(), site.Base() + path);
      EXPECT_EQ(got.has_value(), c.allowed);
      if (c.allowed) {
        if (got) {
          EXPECT_EQ(*got, png);
        }
        continue;
      }
      if (!got) {
        EXPECT_NE(got.error().text().find("image host not allowed"), std::string::npos)
            << got.error().text();
      }
      EXPECT_TRUE(c.target->Requests().empty()) << "the refused hop is never asked";
    }
  }
}

}  // namespace
}  // namespace tov::app
