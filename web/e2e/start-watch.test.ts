// The page's parts for a game that doesn't start: the failed-start banner
// from a real crash dump, the title-bar mods switch and the mods-off banner,
// a start without mods and a repair through Steam, each against the real
// loader and its start watch. A stand-in xdg-open writes down the Steam
// links the loader opens. TOV_SHOTS names a folder for screenshots.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import type { Page } from "playwright-core";
import { fixtures, openPage, startLoader, toastText, waitUntil } from "./harness";

const banner = (page: Page, id: string) => page.locator(`[data-banner="${id}"]`);
const shots = process.env.TOV_SHOTS ?? "";
const shot = async (page: Page, name: string) => {
  if (shots) await page.screenshot({ path: join(shots, `start-watch-${name}.png`) });
};

// The opener stands in for xdg-open on the loader's PATH.
const bin = mkdtempSync(join(tmpdir(), "tov-opener-"));
const opened = join(bin, "opened.txt");
writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
chmodSync(join(bin, "xdg-open"), 0o755);
process.env.PATH = `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}`;
const openedLinks = () => {
  try {
    return readFileSync(opened, "utf8").trim().split("\n");
  } catch {
    return [];
  }
};

// A crash dump as the game writes it: binary data around a wide-text error.
function writeDump(game: string, name: string, message: string) {
  const dir = join(game, "game/bin/win64");
  mkdirSync(dir, { recursive: true });
  const wide = Buffer.from("FATAL ERROR: " + message + "\0", "utf16le");
  writeFileSync(join(dir, name), Buffer.concat([Buffer.alloc(256, 7), wide, Buffer.alloc(64, 9)]));
}

function writeManifest(home: string, flags: number) {
  const text = readFileSync(join(fixtures, "steam/appmanifest_4000.acf"), "utf8")
    .replace(/"appid"\s+"\d+"/, `"appid"\t\t"1422450"`)
    .replace(/"installdir"\s+"[^"]*"/, `"installdir"\t\t"Deadlock"`)
    .replace(/"StateFlags"\s+"\d+"/, `"StateFlags"\t\t"${flags}"`)
    .replace(/"LastUpdated"\s+"\d+"/, `"LastUpdated"\t\t"1750000000"`);
  writeFileSync(join(home, ".steam/steam/steamapps/appmanifest_1422450.acf"), text);
}

const paks = (addons: string) => readdirSync(addons).filter((f) => /^pak\d\d_dir\.vpk$/.test(f));

test("a failed start, the mods switch, a start without mods and a repair", async (t) => {
  const L = await startLoader({
    prepare: ({ home, game }) => {
      writeManifest(home, 4);
      writeDump(game, "deadlock_2026_1201_error.mdmp", "Failed to create the render device");
    },
  });
  t.after(() => L.stop());
  const page = await openPage(L, "#mods");
  await page.locator("input[type=file]").setInputFiles(join(fixtures, "vpk/steamdb_test_single.vpk"));
  await toastText(page, "1 mod added").waitFor();
  assert.deepEqual(paks(L.addons), ["pak01_dir.vpk"]);

  // The dump from before the loader started is a failed start with the
  // game's own words; dismissing it hides it for good.
  const fail = banner(page, "start-fail");
  await fail.getByText("Deadlock didn't start", { exact: true }).waitFor({ timeout: 20000 });
  await fail.getByText("Failed to create the render device").waitFor();
  await fail.getByText("Repair takes your mods out, has Steam check the game files, then puts your mods back.").waitFor();
  await shot(page, "failed-start");
  await fail.getByRole("button", { name: "Dismiss" }).click();
  await fail.waitFor({ state: "detached" });
  assert.equal((await L.status()).startFail, undefined);

  // The title-bar switch takes the mod out; the banner puts it back.
  const sw = page.locator(".mods-switch input");
  await sw.click();
  await toastText(page, "Mods are off").waitFor();
  const off = banner(page, "mods-off");
  await off.getByText("Deadlock starts without any mods. Your mods are kept for when you turn them back on.").waitFor();
  await page.locator(".mods-switch").getByText("Mods off").waitFor();
  assert.deepEqual(paks(L.addons), []);
  await shot(page, "mods-off");
  await off.getByRole("button", { name: "Turn mods on" }).click();
  await off.waitFor({ state: "detached" });
  assert.deepEqual(paks(L.addons), ["pak01_dir.vpk"]);

  // A new crash: started again without mods from the banner.
  writeDump(L.game, "deadlock_2026_1202_error.mdmp", "Out of video memory");
  await fail.getByText("Out of video memory").waitFor({ timeout: 20000 });
  await fail.getByRole("button", { name: "Start without mods" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Start without mods?").waitFor();
  await dialog.getByRole("button", { name: "Start without mods" }).click();
  const noMods = banner(page, "no-mods-run");
  await noMods.getByText("Deadlock is starting without mods").waitFor();
  await noMods.getByText("Your mods come back when you close the game.").waitFor();
  await waitUntil("the run link", () => openedLinks().includes("steam://rungameid/1422450"));
  assert.doesNotMatch(readFileSync(join(L.game, "game/citadel/gameinfo.gi"), "utf8"), /citadel\/addons/);
  await shot(page, "without-mods");
  await page.getByRole("tab", { name: "Settings" }).click();
  await page.getByText("Deadlock is running without mods. Your mods come back when you close the game.").waitFor();
  await shot(page, "settings-game-without-mods");
  await page.getByRole("tab", { name: "Mods" }).click();

  // It crashes without mods too: the banner says so and offers the repair.
  writeDump(L.game, "deadlock_2026_1203_error.mdmp", "Missing file core/pak01_dir.vpk");
  await fail.getByText("Deadlock didn't start, even without mods").waitFor({ timeout: 20000 });
  await fail.getByText("It happened without mods too, so mods aren't the cause. Repair has Steam check the game files.").waitFor();
  assert.equal(await fail.getByRole("button", { name: "Start without mods" }).count(), 0);
  await fail.getByRole("button", { name: "Repair" }).click();
  await dialog.getByText("Repair Deadlock?").waitFor();
  await dialog.getByRole("button", { name: "Repair" }).click();
  const repair = banner(page, "repair");
  await repair.getByText("Waiting for Steam to check the game files.", { exact: false }).waitFor();
  await waitUntil("the verify link", () => openedLinks().at(-1) === "steam://validate/1422450");
  assert.deepEqual(paks(L.addons), []);
  assert.equal(await sw.isDisabled(), true, "no switching while Steam checks");
  await fail.waitFor({ state: "detached" });
  // The mods are out on purpose: no "apply" banner offers them back.
  assert.equal(await banner(page, "pending").count(), 0);
  await shot(page, "repair-waiting");

  // Steam checks: the banner follows the manifest; "Skip waiting" ends it.
  writeManifest(L.home, 1030);
  await repair.getByText("Steam is checking the game files. Your mods go back in when it's done.").waitFor({ timeout: 20000 });
  await shot(page, "repair-checking");
  await repair.getByRole("button", { name: "Skip waiting" }).click();
  await repair.waitFor({ state: "detached" });
  assert.deepEqual(paks(L.addons), ["pak01_dir.vpk"]);
  assert.deepEqual(L.pageErrors, []);
});
