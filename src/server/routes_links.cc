// The routes of links and pictures: a tovmod: link handed over by a second
// start or the page, and the page's pictures through the image cache.
#include "app/app.h"
#include "base/log.h"
#include "imagecache/imagecache.h"
#include "server/internal.h"

namespace tov::server {

void addLinkRoutes(Mux& m, app::App& a) {
  // Answers at once: handling may install for minutes. The task's context
  // ends only when the loader quits, so a quit is never held up by a link.
  m.Handle("POST /api/url", jsonOp([&a](Call&, const body& b) {
             const std::string link = b.URL;
             if (!a.Tasks().Go([&a, link](const Ctx& ctx) { a.HandleURL(ctx, link); })) {
               return Error::New("the loader is quitting");
             }
             return Error();
           }));
}

Handler imageHandler(app::App& a) {
  return [&a](Call& c) {
    const std::string address = c.req.has_param("u") ? c.req.get_param_value("u") : "";
    auto bytes = a.CachedImage(c.ctx(), address);
    if (!bytes) {
      c.res.status = 404;
      c.res.set_content(bytes.error().text(), "text/plain; charset=utf-8");
      return;
    }
    const std::string type = imagecache::sniffImageType(*bytes);
    c.res.status = 200;
    // Replaces the guard's "no-store": pictures are kept a day by the page.
    SetHeader(c.res, "Cache-Control", "private, max-age=86400");
    c.res.set_content(std::move(*bytes), type);
  };
}

}  // namespace tov::server
