// The progress strip during a download that the fake site holds up, Stop,
// and the kept part picked up again by the next install.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { test } from "node:test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fixtures, openPage, sha256, startLoader, toastText, waitUntil } from "./harness";

test("a held-up download shows its progress, stops, and resumes from the kept part", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const f = L.fakes;
  // A real VPK, padded out to 3 MB so there is something to hold up.
  const vpk = readFileSync(join(fixtures, "vpk/steamdb_test_single.vpk"));
  const file = Buffer.concat([vpk, randomBytes(3 * 1024 * 1024 - vpk.length)]);
  const held = 1536 * 1024;
  const path = "/dl/big-hud.vpk";
  await f.control("file?path=" + encodeURIComponent(path), file);
  await f.control(
    "catalog",
    JSON.stringify({
      mods: [{ id: "big-hud", name: "Big HUD", version: "1.0", url: f.site + path, sha256: sha256(file), size: file.length, tags: ["HUD"] }],
    }),
  );
  await f.control(`fault?path=${encodeURIComponent(path)}&stallAfter=${held}&times=1`, "");
  await L.api("catalog/refresh", {});

  const page = await openPage(L, "#browse");
  await page.locator(".br-tile, .tile", { hasText: "Big HUD" }).getByRole("button", { name: "Install" }).click();

  const strip = page.locator(".strip");
  await strip.getByText("Downloading Big HUD").waitFor();
  await strip.getByText("1.5 MB of 3.0 MB").waitFor();
  const stop = strip.getByRole("button", { name: "Stop" });
  assert.equal(await stop.getAttribute("title"), "Stops it. What is downloaded so far is kept: install it again to continue from there.");
  assert.equal(await strip.locator(".strip-fill").evaluate((e) => (e as HTMLElement).style.width), "50%");
  await stop.click();
  await toastText(page, "Stopped. Install it again to continue where the download stopped.").waitFor();
  assert.equal(await page.locator(".toast.info", { hasText: "Stopped." }).count(), 1);
  await strip.waitFor({ state: "detached" });
  await f.control("release", "");

  await page.locator(".br-tile, .tile", { hasText: "Big HUD" }).getByRole("button", { name: "Install" }).click();
  await toastText(page, "Big HUD").and(page.locator(".toast.success")).waitFor();
  assert.ok((await L.status()).mods.some((m: any) => m.id === "big-hud"));
  const seen: { range: string }[] = await f.control("requests?path=" + encodeURIComponent(path));
  assert.equal(seen.length, 2);
  assert.equal(seen[1]!.range, `bytes=${held}-`);
  await page.getByRole("tab", { name: "Mods" }).click();
  await page.locator(".mod-row", { hasText: "Big HUD" }).getByText("Tovrik").waitFor();
});
