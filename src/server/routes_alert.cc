// Routes of match alerts: the phone link and its QR picture, the number of
// linked phones, a test alert and unlinking.
#include "app/app.h"
#include "server/internal.h"

namespace tov::server {

void addAlertRoutes(Mux& m, app::App& a) {
  m.Handle("GET /api/alert/phones", [&a](Call& c) {
    auto n = a.AlertPhones(c.ctx());
    if (!n) {
      httpErr(c.res, n.error());
      return;
    }
    writeJSON(c.res, Json{{"phones", *n}});
  });
  m.Handle("POST /api/alert/link", [&a](Call& c) {
    auto link = a.AlertLink();
    if (!link) {
      httpErr(c.res, link.error());
      return;
    }
    writeJSON(c.res, Json{{"url", *link}});
  });
  m.Handle("GET /api/alert/qr.png", [&a](Call& c) {
    auto png = a.AlertQR();
    if (!png) {
      httpErr(c.res, png.error());
      return;
    }
    // The picture holds the key: the web view must never keep it.
    c.res.set_header("Cache-Control", "no-store");
    c.res.set_content(*png, "image/png");
  });
  m.Handle("POST /api/alert/test", jsonOp([&a](Call& c, const body&) { return a.AlertTest(c.ctx()); }));
  m.Handle("POST /api/alert/unlink", jsonOp([&a](Call& c, const body&) { return a.AlertUnlink(c.ctx()); }));
}

}  // namespace tov::server
