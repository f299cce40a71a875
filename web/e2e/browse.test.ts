// The Browse tab against the real loader: installing from our catalog, and
// GameBanana's list with its search pause, late answers, paging and
// items with several files.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { chromiumOnly, openPage, scene, startLoader, toastText, waitUntil, type Loader } from "./harness";
import { browseFakes, browseRequests, tile, typeAtOnce } from "./browse-setup";

const paks = (L: Loader) => readdirSync(L.addons).filter((f) => /^pak\d\d_dir\.vpk$/.test(f));
const mods = async (L: Loader) => (await L.status()).mods as { id: string; enabled: boolean; gbFileId?: number; gbPinned?: boolean }[];

test("a catalog mod installs from its tile, then switches off from there", async (t) => {
  const L = await startLoader({ fakeArgs: browseFakes("catalog.json", "gb-items.json", false) });
  t.after(() => L.stop());
  const page = await openPage(L, "#browse");
  const clean = tile(page, "Clean HUD");
  await clean.getByRole("button", { name: "Install" }).click();
  await toastText(page, "Clean HUD 2.1.0 installed").waitFor();
  await clean.getByText("Installed").waitFor();
  assert.deepEqual((await mods(L)).map((m) => [m.id, m.enabled]), [["clean-hud", true]]);
  assert.deepEqual(paks(L), ["pak01_dir.vpk"]);

  // The details say what the catalog says, and a tag narrows our own list.
  await clean.getByRole("button", { name: "Details", exact: true }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("What's new in 2.1.0").waitFor();
  await dialog.getByText("Fixed the souls counter overlapping the clock").waitFor();
  await dialog.getByRole("button", { name: "Close" }).click();

  await clean.getByRole("switch").click();
  await waitUntil("the mod to be off", async () => (await mods(L))[0]?.enabled === false);
  await waitUntil("the pak to leave the game", () => paks(L).length === 0);
  assert.deepEqual(L.pageErrors, []);
});

test("a tag from our catalog filters our own mods, and Show all brings the rest back", async (t) => {
  if (chromiumOnly(t, "it watches the page's GameBanana list requests")) return;
  const L = await startLoader({ fakeArgs: browseFakes("catalog.json", "gb-items.json", false) });
  t.after(() => L.stop());
  const page = await openPage(L, "#browse");
  await tile(page, "Big Type").getByRole("button", { name: "Accessibility" }).click();
  await page.getByText("Mods tagged").waitFor();
  assert.equal(await page.locator(".br-tile").count(), 1);
  await page.getByRole("button", { name: "Show all" }).click();
  await waitUntil("all tiles", async () => (await page.locator(".br-tile").count()) === 6);

  // A tag with a GameBanana counterpart leads there, in its category.
  const reqs = browseRequests(page);
  await tile(page, "Clean HUD").getByRole("button", { name: "HUD", exact: true }).click();
  await tile(page, "Minimal Damage Numbers").waitFor();
  // "HUD" is category 2 in the fake's tree; the list is asked for once.
  assert.deepEqual(reqs.map((q) => [q.get("model"), q.get("cat"), q.get("page")]), [["Mod", "2", "1"]]);
  assert.deepEqual(L.pageErrors, []);
});

test("typing three times within the pause sends one search", async (t) => {
  if (chromiumOnly(t, "it counts the page's search requests")) return;
  const L = await startLoader({ fakeArgs: browseFakes("catalog.json", "gb-items.json", false) });
  t.after(() => L.stop());
  const page = await openPage(L, "#browse");
  const reqs = browseRequests(page);
  await page.getByRole("button", { name: "Mods", exact: true }).click();
  await tile(page, "Neon Haze").waitFor();

  await typeAtOnce(page, ["m", "mi", "min"]);
  await waitUntil("the search results", async () => (await page.locator(".br-tile").count()) === 1);
  await tile(page, "Minimal Damage Numbers").waitFor();
  const searches = reqs.filter((q) => q.has("q"));
  assert.deepEqual(searches.map((q) => q.get("q")), ["min"]);
  assert.equal(searches[0]!.get("cat"), null, "a search goes instead of the category");
  assert.deepEqual(L.pageErrors, []);
});

test("an answer for an older search that comes back late is dropped", async (t) => {
  if (chromiumOnly(t, "it holds a search answer back (page.route) and slows the page's timers before its scripts run")) return;
  const L = await startLoader({ fakeArgs: browseFakes("catalog.json", "gb-items.json", false) });
  t.after(() => L.stop());
  // Marks, after the page has read a list answer and everything that runs
  // on it has run, which search it was for.
  await L.page.addInitScript(() => {
    const w = window as any;
    w.__read = [];
    const text = Response.prototype.text;
    Response.prototype.text = async function () {
      const body = await text.call(this);
      const q = new URL(this.url).searchParams.get("q");
      if (q) setTimeout(() => w.__read.push(q), 0);
      return body;
    };
  });
  let release!: () => void;
  const released = new Promise<void>((r) => (release = r));
  await L.page.route(/\/api\/browse\?.*q=neon/, async (route) => {
    const response = await route.fetch();
    await released;
    await route.fulfill({ response });
  });
  const page = await openPage(L, "#browse");
  await page.getByRole("button", { name: "Mods", exact: true }).click();
  await tile(page, "Neon Haze").waitFor();

  const held = page.waitForRequest(/\/api\/browse\?.*q=neon/);
  await typeAtOnce(page, ["neon"]);
  await held;
  await typeAtOnce(page, ["minimal"]);
  await waitUntil("the newer answer", () => page.evaluate(() => (window as any).__read.includes("minimal")));
  await tile(page, "Minimal Damage Numbers").waitFor();

  release();
  await waitUntil("the late answer to be read", () => page.evaluate(() => (window as any).__read.includes("neon")));
  assert.deepEqual(await page.locator(".br-name").allTextContents(), ["Minimal Damage Numbers"]);
  assert.deepEqual(L.pageErrors, []);
});

test("scrolling to the end of the list loads the next pages", async (t) => {
  if (chromiumOnly(t, "it watches the page's GameBanana list requests")) return;
  // The recorded items and ours: 60 in all, 24 to a page.
  const L = await startLoader({ fakeArgs: browseFakes("catalog.json", "gb-items.json") });
  t.after(() => L.stop());
  const page = await openPage(L, "#browse");
  const reqs = browseRequests(page);
  await page.getByRole("button", { name: "Mods", exact: true }).click();
  const count = () => page.locator(".br-tile:not(.br-ghost)").count();
  const shown = async () => `${await count()} tiles; ${await scene(L, ".br-empty, .br-end")}`;
  await waitUntil("the first page", async () => (await count()) === 24, 20, shown);

  await page.locator(".br-marker").scrollIntoViewIfNeeded();
  await waitUntil("the second page", async () => (await count()) === 48, 20, shown);
  await page.locator(".br-marker").scrollIntoViewIfNeeded();
  await page.getByText("That's all of them.").waitFor();
  assert.equal(await count(), 60);
  assert.deepEqual(reqs.map((q) => q.get("page")), ["1", "2", "3"]);
  assert.deepEqual(L.pageErrors, []);
});

test("an item with several files opens its details from Install, and an older file stays pinned", async (t) => {
  if (chromiumOnly(t, "it watches the page's install requests")) return;
  const L = await startLoader({ fakeArgs: browseFakes("catalog.json", "gb-items.json", false) });
  t.after(() => L.stop());
  const page = await openPage(L, "#browse");
  const adds: string[] = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/gamebanana/add")) adds.push(r.postData() ?? "");
  });
  await page.getByRole("button", { name: "Mods", exact: true }).click();
  await tile(page, "Neon Haze").getByRole("button", { name: "Install" }).click();

  const dialog = page.getByRole("dialog");
  const files = dialog.locator(".br-file");
  await waitUntil("both files", async () => (await files.count()) === 2);
  assert.deepEqual(adds, [], "nothing installs before the user picks a file");
  await files.nth(0).getByText("Newest: gets updates").waitFor();
  await files.nth(1).getByText("Older: stays on this file").waitFor();

  await files.nth(1).getByRole("button", { name: "Install" }).click();
  await files.nth(1).getByText("Installed").waitFor();
  await files.nth(0).getByRole("button", { name: "Use this one" }).waitFor();
  assert.deepEqual(adds.map((b) => JSON.parse(b)), [{ model: "Mod", gbId: 510001, fileId: 9000 }]);
  const m = (await mods(L))[0]!;
  assert.equal(m.gbFileId, 9000);
  assert.equal(m.gbPinned, true);

  // An item with one file installs straight from its tile.
  await dialog.getByRole("button", { name: "Close" }).click();
  await tile(page, "Minimal Damage Numbers").getByRole("button", { name: "Install" }).click();
  await toastText(page, "Minimal Damage Numbers installed").waitFor();
  await tile(page, "Minimal Damage Numbers").getByText("Installed").waitFor();
  assert.equal(adds.length, 2);
  assert.deepEqual(L.pageErrors, []);
});

test("a mature gallery unblurs on the first click, then opens the viewer; a sound plays only from GameBanana", async (t) => {
  const L = await startLoader({ fakeArgs: browseFakes("catalog.json", "gb-items.json", false) });
  t.after(() => L.stop());
  const page = await openPage(L, "#browse");
  await page.getByRole("button", { name: "Mods", exact: true }).click();
  const geist = tile(page, "Lady Geist Gothic");
  await geist.getByText("Mature").waitFor();
  assert.equal(await geist.locator(".br-blur").count(), 1);
  assert.equal(await tile(page, "Neon Haze").locator(".br-blur").count(), 0);

  await geist.getByRole("button", { name: "Details", exact: true }).click();
  const details = page.getByRole("dialog");
  const shots = details.locator(".br-shot");
  await waitUntil("two pictures", async () => (await shots.count()) === 2);
  await details.locator(".br-gallery.blurred").waitFor();
  await shots.nth(0).click();
  await details.locator(".br-gallery:not(.blurred)").waitFor();
  assert.equal(await page.locator(".br-viewer").count(), 0, "the first click only unblurs");

  await shots.nth(1).click();
  const viewer = page.locator(".br-viewer");
  await viewer.locator(".br-count", { hasText: "2 / 2" }).waitFor();
  await page.keyboard.press("ArrowRight");
  await viewer.locator(".br-count", { hasText: "1 / 2" }).waitFor();
  await page.keyboard.press("ArrowLeft");
  await viewer.locator(".br-count", { hasText: "2 / 2" }).waitFor();
  await page.keyboard.press("Escape");
  await waitUntil("the viewer to close", async () => (await viewer.count()) === 0);
  await details.getByRole("button", { name: "Close" }).click();

  await page.getByRole("button", { name: "Sounds", exact: true }).click();
  await tile(page, "Announcer: Calm Voice").getByRole("button", { name: "Details", exact: true }).click();
  await details.getByText("A calmer announcer.").waitFor();
  assert.equal(await details.locator("audio").getAttribute("src"), "https://files.gamebanana.com/sounds/calm_voice.mp3");
  await details.getByText("Sound", { exact: true }).waitFor();
  await details.getByRole("button", { name: "Close" }).click();
  await tile(page, "Elsewhere Sound").getByRole("button", { name: "Details", exact: true }).click();
  await details.getByRole("heading", { name: "Elsewhere Sound" }).waitFor();
  assert.equal(await details.locator("audio").count(), 0);
  assert.deepEqual(L.pageErrors, []);
});

test("our catalog that can't be read says so, and Try again shows it once it's fixed", async (t) => {
  const dir = mkdtempSync(join(tmpdir(), "tov-browse-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  writeFileSync(join(dir, "broken.json"), "{ this is not a catalog");
  const L = await startLoader({ fakeArgs: ["--catalog", join(dir, "broken.json"), "--no-fixtures"] });
  t.after(() => L.stop());
  const page = await openPage(L, "#browse");
  await page.getByText("Couldn't load our mods").waitFor();
  const empty = page.locator(".br-empty");
  assert.notEqual((await empty.locator(".br-empty-text").textContent())?.trim(), "");
  assert.equal(await empty.getByRole("button", { name: "Repository settings" }).count(), 0, "not for the built-in one");

  await L.fakes.control("catalog", JSON.stringify({ mods: [{ id: "fixed", name: "Fixed Mod", version: "1.0", url: L.fakes.site + "/dl/x.vpk", sha256: "0".repeat(64), size: 1 }] }));
  await empty.getByRole("button", { name: "Try again" }).click();
  await tile(page, "Fixed Mod").waitFor();
  assert.deepEqual(L.pageErrors, []);
});

test("a GameBanana page that fails offers Try again, which asks for the same page", async (t) => {
  if (chromiumOnly(t, "it answers the page's list requests itself (page.route)")) return;
  const L = await startLoader({ fakeArgs: browseFakes("catalog.json", "gb-items.json", false) });
  t.after(() => L.stop());
  let failures = 1;
  await L.page.route(/\/api\/browse\?/, (route) =>
    failures-- > 0
      ? route.fulfill({ status: 400, json: { ok: false, error: "GameBanana: the service is busy" } })
      : route.continue(),
  );
  const page = await openPage(L, "#browse");
  const reqs = browseRequests(page);
  await page.getByRole("button", { name: "Mods", exact: true }).click();
  await page.getByText("Couldn't reach GameBanana.").waitFor();
  await page.getByText("GameBanana: the service is busy").waitFor();
  await page.getByRole("button", { name: "Try again" }).click();
  await tile(page, "Neon Haze").waitFor();
  assert.deepEqual(reqs.map((q) => q.get("page")), ["1", "1"]);
  assert.deepEqual(L.pageErrors, []);
});
