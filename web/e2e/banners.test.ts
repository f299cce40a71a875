// The banners above the tabs, from real states of the loader.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import type { Locator, Page } from "playwright-core";
import { chromiumOnly, fixtures, openPage, routeStatus, startLoader, toastText, waitUntil, type Loader } from "./harness";

const banner = (page: Page, id: string) => page.locator(`[data-banner="${id}"]`);

// Adds the fixture VPK `name` and turns it off while the addons folder
// can't be written, so the change fails to reach the game and waits.
async function pendingChange(L: Loader, page: Page, name: string): Promise<Locator> {
  await page.locator("input[type=file]").setInputFiles(join(fixtures, `vpk/${name}.vpk`));
  await toastText(page, "1 mod added").waitFor();
  rmSync(L.addons, { recursive: true });
  writeFileSync(L.addons, "in the way");
  await page.getByRole("switch", { name: `Turn off ${name}` }).click();
  const pending = banner(page, "pending");
  await pending.getByText("Some changes aren't in the game yet").waitFor();
  return pending;
}

test("without the game the red banner leads to Settings, where the folder is chosen", async (t) => {
  // Deadlock is there, only not in a Steam library the loader knows.
  let elsewhere = "";
  const L = await startLoader({
    game: false,
    prepare: ({ home }) => {
      elsewhere = join(home, "Games/Deadlock");
      mkdirSync(join(elsewhere, "game/citadel"), { recursive: true });
      copyFileSync(join(fixtures, "gameinfo/gameinfo_2026-03-14_build6395.gi"), join(elsewhere, "game/citadel/gameinfo.gi"));
    },
  });
  t.after(() => L.stop());
  const page = await openPage(L, "#mods");
  const b = banner(page, "no-game");
  await b.getByText("Couldn't find Deadlock").waitFor();
  await b.getByText("Choose the game folder in Settings.").waitFor();
  // Red banners show on Browse too.
  await page.getByRole("tab", { name: "Browse" }).click();
  await b.waitFor();
  await b.getByRole("button", { name: "Settings" }).click();
  await page.getByText("Deadlock wasn't found. Choose its folder below.").waitFor();
  assert.equal(await page.getByRole("tab", { name: "Settings" }).getAttribute("aria-selected"), "true");

  // A folder inside the game's is taken to mean the game.
  await page.getByRole("textbox", { name: "Game folder" }).fill(join(elsewhere, "game"));
  await page.getByRole("button", { name: "Use this folder" }).click();
  await toastText(page, "Game folder saved").waitFor();
  await b.waitFor({ state: "detached" });
  await waitUntil("the game folder", async () => (await L.status()).game.dir === elsewhere);
  await page.getByText(/^Mods are switched (on|off) in Deadlock/).waitFor();
  // Once taken, the field shows the folder the loader settled on.
  await waitUntil("the field to follow", async () => (await page.getByRole("textbox", { name: "Game folder" }).inputValue()) === elsewhere);

  // A preference is saved with the whole settings record.
  await page.getByRole("switch", { name: "Show mature content" }).click();
  await page.locator(".toast-text", { hasText: /^Saved$/ }).waitFor();
  await waitUntil("the setting", async () => (await L.status()).settings.showMature === true);
  assert.deepEqual(L.pageErrors, []);
});

test("files the loader didn't install get a row each: one is imported, one deleted", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L, "#mods");
  const pending = await pendingChange(L, page, "preload");

  // The folder comes back holding two files the loader didn't place.
  const staged = join(L.dir, "addons-staged");
  mkdirSync(staged);
  copyFileSync(join(fixtures, "vpk/steamdb_test_single.vpk"), join(staged, "pak05_dir.vpk"));
  copyFileSync(join(fixtures, "vpk/fall_2025_rewardfx.vpk"), join(staged, "pak06_dir.vpk"));
  rmSync(L.addons);
  renameSync(staged, L.addons);
  const b = banner(page, "foreign");
  await b.getByText("Found 2 mod files the loader didn't install").waitFor();
  const five = b.locator('[data-name="pak05_dir.vpk"]');
  const six = b.locator('[data-name="pak06_dir.vpk"]');
  await five.getByText(/^Inside: \d+ files?/).waitFor();
  // Nothing else asks to be applied while foreign files block it, though
  // the change still waits.
  await pending.waitFor({ state: "detached" });
  const S = await L.status();
  assert.equal(S.pendingApply, true);
  assert.equal(S.mods.length, 1);

  await six.getByRole("button", { name: "Delete" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Delete pak06_dir.vpk?").waitFor();
  await dialog.getByRole("button", { name: "Delete" }).click();
  await six.waitFor({ state: "detached" });
  assert.equal(existsSync(join(L.addons, "pak06_dir.vpk")), false);
  await b.getByText("Found 1 mod file the loader didn't install").waitFor();

  await five.getByRole("button", { name: "Import" }).click();
  await dialog.getByRole("button", { name: "Import" }).click();
  await b.waitFor({ state: "detached" });
  await waitUntil("the imported mod", async () => (await L.status()).mods.length === 2);
  await page.locator(".mod-row").getByText("Imported", { exact: true }).waitFor();
});

test("a change that couldn't reach the game waits under 'Apply now'", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L, "#mods");
  const b = await pendingChange(L, page, "steamdb_test_single");
  await page.locator(".toast.error").first().waitFor();

  rmSync(L.addons);
  mkdirSync(L.addons);
  await b.getByRole("button", { name: "Apply now" }).click();
  await b.waitFor({ state: "detached" });
  assert.equal((await L.status()).pendingApply, false);
  assert.deepEqual(readdirSync(L.addons).filter((f) => f.endsWith(".vpk")), []);
});

test("the last background error shows in red", async (t) => {
  if (chromiumOnly(t, "it answers the page's status requests itself (page.route)")) return;
  const L = await startLoader();
  t.after(() => L.stop());
  // No background work reports an error on demand yet: the loader's real
  // status is answered with one added.
  await routeStatus(L.page, (S) => ({ ...S, lastErr: "repository <b>x</b>: unreachable" }));
  const page = await openPage(L, "#mods");
  const b = banner(page, "last-error");
  await b.getByText("Something went wrong").waitFor();
  await b.getByText("repository <b>x</b>: unreachable").waitFor();
});
