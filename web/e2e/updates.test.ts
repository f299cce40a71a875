// Update checks from the page: the Mods card's and the Updates card's
// "Check for updates", one mod's check and update, the update banner, and a
// mod waiting for a build of the running game.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fixtures, openPage, sha256, startLoader, toastText, waitUntil, type Loader } from "./harness";
import { browseFakes } from "./browse-setup";

const vpk = readFileSync(join(fixtures, "vpk/deadlock_citadel_turkish_pak01_dir.vpk"));
const shots = process.env.TOV_SHOTS ?? "";

// The built-in catalog with one Clean HUD offer.
function serveCatalog(L: Loader, version: string, extra: Record<string, string> = {}): Promise<unknown> {
  const offer = { id: "clean-hud", name: "Clean HUD", version, url: L.fakes.site + "/dl/hud.vpk", sha256: sha256(vpk), size: vpk.length, ...extra };
  return L.fakes.control("catalog", JSON.stringify({ mods: [offer] }));
}

async function manualUpdates(L: Loader): Promise<void> {
  const s = await L.status();
  await L.api("settings", { ...s.settings, autoUpdate: false });
}

test("a check finds an update; the row checks and updates it", async (t) => {
  const L = await startLoader({ fakeArgs: browseFakes("catalog.json", "gb-items.json", false) });
  t.after(() => L.stop());
  await manualUpdates(L);
  await serveCatalog(L, "2.1.0");
  await L.api("catalog/refresh", {});
  assert.equal((await L.api("catalog/install", { id: "clean-hud" })).ok, true);
  await serveCatalog(L, "2.2.0");

  const page = await openPage(L, "#mods");
  const card = page.getByRole("region", { name: "Your mods" });
  await card.getByRole("button", { name: "Check for updates" }).click();
  const found = toastText(page, "1 mod update ready: Clean HUD 2.2.0");
  await found.waitFor();
  await found.getByRole("button", { name: "Update all" }).waitFor();
  const row = page.locator('.mod-row[data-id="clean-hud"]');
  await row.getByText("Update available").waitFor();
  await page.locator('[data-banner="mod-updates"]').getByText("1 mod update ready").waitFor();
  if (shots) await page.screenshot({ path: join(shots, "updates-found.png") });

  // One mod's own check, then its update from the toast.
  await row.getByRole("button", { name: "More for Clean HUD" }).click();
  await page.getByRole("menuitem", { name: "Check for updates" }).click();
  const one = toastText(page, "There is an update for Clean HUD: 2.2.0");
  await one.waitFor();
  await one.getByRole("button", { name: "Update" }).click();
  await toastText(page, "Clean HUD updated").waitFor();
  await waitUntil("the new version", async () => (await L.status()).mods[0]?.version === "2.2.0");
  await row.getByText("Update available").waitFor({ state: "detached" });

  await row.getByRole("button", { name: "More for Clean HUD" }).click();
  await page.getByRole("menuitem", { name: "Check for updates" }).click();
  await toastText(page, "Clean HUD is up to date").waitFor();

  // The Settings tab's check says so too, with the time of the check.
  await page.getByRole("tab", { name: "Settings" }).click();
  const updates = page.getByRole("region", { name: "Updates" });
  await updates.getByRole("button", { name: "Check for updates" }).click();
  await toastText(page, "Everything is up to date").waitFor();
  await updates.getByText(/^You're up to date · checked \d/).waitFor();
  if (shots) await page.screenshot({ path: join(shots, "updates-card.png") });
  assert.deepEqual(L.pageErrors, []);
});

test("a mod made for another game build waits for one", async (t) => {
  const L = await startLoader({ fakeArgs: browseFakes("catalog.json", "gb-items.json", false) });
  t.after(() => L.stop());
  await L.fakes.control("file?path=/b/hud.json", JSON.stringify({ format: 1, builds: {} }));
  await serveCatalog(L, "2.1.0", { game: "6000", builds: L.fakes.site + "/b/hud.json" });
  await L.api("catalog/refresh", {});
  assert.equal((await L.api("catalog/install", { id: "clean-hud" })).ok, true);
  assert.equal((await L.status()).mods[0]?.parked, true);

  const page = await openPage(L, "#mods");
  const row = page.locator('.mod-row[data-id="clean-hud"]');
  await row.getByText("Waiting for a build for game 6405").waitFor();
  if (shots) await page.screenshot({ path: join(shots, "updates-parked.png") });
  assert.deepEqual(L.pageErrors, []);
});
