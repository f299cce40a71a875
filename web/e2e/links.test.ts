// Pictures through the loader's image cache, and tovmod: links from the
// page with their outcomes as toasts (a refused link included).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fixtures, openPage, sha256, startLoader, toastText, waitUntil } from "./harness";

// A 1x1 PNG.
const png = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==",
  "base64",
);

test("pictures come through the cache and links end in toasts", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const f = L.fakes;
  const vpk = readFileSync(join(fixtures, "vpk/deadlock_citadel_turkish_pak01_dir.vpk"));
  await f.control("file?path=" + encodeURIComponent("/dl/hud.vpk"), vpk);
  await f.control("file?path=" + encodeURIComponent("/pics/hud.png"), png);
  await f.control("file?path=" + encodeURIComponent("/pics/page.png"), "<!DOCTYPE html><p>not a picture</p>");
  await f.control(
    "catalog",
    JSON.stringify({
      mods: [
        { id: "hud", name: "Clean HUD", version: "1.0", url: f.site + "/dl/hud.vpk", sha256: sha256(vpk), size: vpk.length, image: f.site + "/pics/hud.png", tags: ["HUD"] },
        { id: "odd", name: "Odd Pic", version: "1.0", url: f.site + "/dl/hud.vpk", sha256: sha256(vpk), size: vpk.length, image: f.site + "/pics/page.png", tags: ["HUD"] },
      ],
    }),
  );
  await L.api("catalog/refresh", {});

  const page = await openPage(L, "#browse");
  const img = page.locator(".br-tile, .tile", { hasText: "Clean HUD" }).locator("img.pic");
  await img.waitFor();
  assert.equal(await img.getAttribute("src"), "/img?u=" + encodeURIComponent(f.site + "/pics/hud.png"));
  await waitUntil("the picture to load", () => img.evaluate((e) => (e as HTMLImageElement).naturalWidth === 1));
  // Something that is not a picture falls back to the placeholder tile.
  await page.locator(".br-tile, .tile", { hasText: "Odd Pic" }).locator(".placeholder").waitFor();
  if (process.env.TOV_SHOTS) await page.screenshot({ path: join(process.env.TOV_SHOTS, "links-pictures.png") });

  // A tovmod: link clicked in the page goes to the loader.
  await page.evaluate(() => {
    const a = document.createElement("a");
    a.href = "tovmod://install/hud";
    a.textContent = "install";
    document.body.append(a);
    a.click();
    a.remove();
  });
  await toastText(page, "Installing hud…").waitFor();
  await toastText(page, "Clean HUD 1.0 installed.").and(page.locator(".toast.success")).waitFor();
  assert.ok((await L.status()).mods.some((m: any) => m.id === "hud" && m.enabled));

  // A refused link shows why and changes nothing.
  const before = JSON.stringify((await L.status()).mods);
  assert.deepEqual(await L.api("url", { url: "javascript:alert(1)//<b>x</b>" }), { ok: true });
  const refused = toastText(page, "Unknown link: not a tovmod:// link:");
  await refused.waitFor();
  assert.ok(await refused.evaluate((e) => e.classList.contains("error")));
  assert.equal(await page.locator(".toast b").count(), 0, "the link is shown as text");
  if (process.env.TOV_SHOTS) await page.screenshot({ path: join(process.env.TOV_SHOTS, "links-toasts.png") });
  assert.equal(JSON.stringify((await L.status()).mods), before);
  assert.deepEqual(L.pageErrors, []);
});
