// The loader's own update on the page: a catalog that names a newer loader
// shows in the banner, the Settings dot and the Updates card; a bad release
// is reported and the loader goes on from its own file; where the package
// manager owns the loader, and while an update runs, no button starts one.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import type { Page } from "playwright-core";
import { chromiumOnly, startLoader, openPage, routeStatus, toastText, type Loader } from "./harness";

const banner = (page: Page, id: string) => page.locator(`[data-banner="${id}"]`);

// A loader whose catalog names release 0.12.0, served as `release` (a shell
// script: not a program the loader would ever swap in). With automatic
// updates on, the loader's first update check tries it by itself.
async function loaderWithRelease(t: import("node:test").TestContext, ownCopy: boolean, autoUpdate = false): Promise<Loader> {
  const dir = mkdtempSync(join(tmpdir(), "tov-release-"));
  const release = join(dir, "release");
  writeFileSync(release, "#!/bin/sh\nexit 0\n");
  const catalog = join(dir, "catalog.json");
  const loader = {
    version: "0.12.0",
    url: "{{site}}/dl/tovloader-0.12.0",
    sha256: "{{sha256:/dl/tovloader-0.12.0}}",
    notes: ["Starts faster", "The tray menu follows the theme"],
  };
  writeFileSync(catalog, JSON.stringify({ format: 1, loader, mods: [] }));
  const L = await startLoader({
    ownCopy,
    fakeArgs: ["--site-file", `/dl/tovloader-0.12.0=${release}`, "--catalog", catalog],
    prepare: ({ data }) => {
      mkdirSync(data, { recursive: true });
      writeFileSync(join(data, "state.json"), JSON.stringify({ settings: { autoUpdate } }));
    },
  });
  t.after(async () => {
    try {
      await L.stop();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
  return L;
}

// Every status answer with these keys changed.
async function patchStatus(page: Page, patch: Record<string, unknown>): Promise<void> {
  await routeStatus(page, (S) => ({ ...S, ...patch }));
}

const shot = (page: Page, name: string) =>
  process.env.TOV_SHOTS ? page.screenshot({ path: join(process.env.TOV_SHOTS, name) }) : Promise.resolve();

test("a newer loader is offered; a bad release is reported and changes nothing", async (t) => {
  const L = await loaderWithRelease(t, true);
  const page = await openPage(L, "#mods");
  const b = banner(page, "loader-update");
  await b.getByText("Tovrik Mod Loader 0.12.0 is ready").waitFor();
  await b.getByText("You have 0.11.0. It restarts after updating.").waitFor();
  await page.getByRole("tab", { name: "Settings" }).locator(".dot").waitFor();
  await shot(page, "selfupdate-banner.png");

  await page.getByRole("tab", { name: "Settings" }).click();
  // The update loop may have checked already: the line may name its time.
  await page.getByText(/^Version 0\.12\.0 is ready( · checked .+)?$/).waitFor();
  await page.getByText("The tray menu follows the theme").waitFor();
  await shot(page, "selfupdate-card.png");
  await page.getByRole("button", { name: "Update to 0.12.0" }).click();
  await toastText(page, "Updating to 0.12.0; the loader restarts in a moment.").waitFor();
  await page.locator(".toast-text", { hasText: /^Couldn't update the loader: update package: .+\. You're still on 0\.11\.0\.$/ }).waitFor();
  assert.deepEqual(readdirSync(join(L.dir, "bin")), ["tovloader"], "nothing left beside the program");
  assert.equal((await L.status()).loaderUpdate, "0.12.0", "still running, still offered");
  assert.deepEqual(L.pageErrors, []);
});

test("no button where the package manager updates the loader, nor while an update runs", async (t) => {
  if (chromiumOnly(t, "it changes the status answers the page gets (page.route)")) return;
  const L = await loaderWithRelease(t, false);
  const page = L.page;
  await patchStatus(page, { loaderPackaged: true });
  await openPage(L, "#mods");
  const b = banner(page, "loader-update");
  await b.getByText("You have 0.11.0. Your package manager keeps the loader up to date, like your other programs.").waitFor();
  assert.equal(await b.getByRole("button").count(), 0);
  await page.getByRole("tab", { name: "Settings" }).click();
  await page.getByText(/^Version 0\.12\.0 is ready/).waitFor();
  await page.getByText("Your package manager keeps the loader up to date, like your other programs.", { exact: true }).waitFor();
  assert.equal(await page.getByRole("button", { name: /^Update to/ }).count(), 0);
  await shot(page, "selfupdate-packaged.png");

  await patchStatus(page, { busy: "Updating the loader" });
  await page.getByText("Updating… the loader restarts in a moment.").waitFor();
  assert.equal(await page.getByRole("button", { name: /^Update to/ }).count(), 0);
  await page.getByRole("tab", { name: "Mods" }).click();
  assert.equal(await banner(page, "loader-update").getByRole("button", { name: "Update now" }).isDisabled(), true);
  assert.deepEqual(L.pageErrors, []);
});

test("with automatic updates on, the hourly check installs a newer loader by itself", async (t) => {
  const L = await loaderWithRelease(t, true, true);
  const page = await openPage(L, "#settings");
  // The check at start tried the release without a click; it is no program.
  await page.locator(".toast-text", { hasText: /^Couldn't update the loader: update package: .+\. You're still on 0\.11\.0\.$/ }).waitFor();
  assert.match(readFileSync(join(L.data, "loader.log"), "utf8"), /update check: loader update: update package: /);
  assert.deepEqual(readdirSync(join(L.dir, "bin")), ["tovloader"], "nothing left beside the program");
  assert.equal(await page.getByRole("switch", { name: /^Update mods and the loader automatically/ }).isChecked(), true);
  assert.deepEqual(L.pageErrors, []);
});

test("a manual check asks about a newer loader; the box turns automatic updates on", async (t) => {
  const L = await loaderWithRelease(t, true);
  const page = await openPage(L, "#settings");
  // The cards in their order.
  const cards = await page.locator("section.card").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
  assert.deepEqual(cards, ["Updates", "Repositories", "Game", "Preferences", "Match alerts", "Advanced"]);

  const updates = page.getByRole("region", { name: "Updates" });
  const question = page.locator("form.ask");
  await updates.getByRole("button", { name: "Check for updates" }).click();
  await question.getByRole("heading", { name: "Tovrik Mod Loader 0.12.0 is available" }).waitFor();
  await question.getByText("You have 0.11.0. Update now? The loader restarts.").waitFor();
  await question.getByRole("heading", { name: "What's new" }).waitFor();
  await question.getByText("The tray menu follows the theme").waitFor();
  assert.equal(await toastText(page, "Everything is up to date").count(), 0, "a newer loader is no \"up to date\"");
  await shot(page, "selfupdate-question.png");
  await question.getByRole("button", { name: "Later" }).click();
  await question.waitFor({ state: "detached" });
  assert.equal((await L.status()).settings.autoUpdate, false, "Later changes nothing");

  await updates.getByRole("button", { name: "Check for updates" }).click();
  await question.getByRole("checkbox", { name: "Always update the loader automatically" }).check();
  await question.getByRole("button", { name: "Update now" }).click();
  await toastText(page, "The loader now updates itself automatically").waitFor();
  await toastText(page, "Updating to 0.12.0; the loader restarts in a moment.").waitFor();
  await page.locator(".toast-text", { hasText: /^Couldn't update the loader: update package: .+\. You're still on 0\.11\.0\.$/ }).waitFor();
  const s = await L.status();
  assert.equal(s.settings.autoUpdate, true);
  assert.equal(s.settings.dontAsk?.loaderAuto, true);
  assert.equal(await page.getByRole("switch", { name: /^Update mods and the loader automatically/ }).isChecked(), true);
  assert.deepEqual(L.pageErrors, []);
});
