// e2e/repos.test.ts
import assert from "node:assert/strict";
import { mkdirSync as mkdirSync2, readFileSync as readFileSync2 } from "node:fs";
import { createServer } from "node:http";
import { join as join2 } from "node:path";
import { test } from "node:test";

// e2e/harness.ts
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { chromium } from "playwright-core";
var bin = process.env.TOVLOADER_BIN ?? "";
var repo = process.env.TOV_REPO ?? join(dirname(bin), "../..");
var fixtures = join(repo, "../shared/fixtures");
var fakesBin = join(dirname(bin), "../tools/fakes/tov_fakeservers");
async function waitUntil(what, fn, seconds = 20) {
  const end = Date.now() + seconds * 1e3;
  let last;
  for (; ; ) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ": " + String(last) : ""}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
var sha256 = (b) => createHash("sha256").update(b).digest("hex");
async function startFakes(args) {
  const proc = spawn(fakesBin, args, { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  proc.stdout.on("data", (d) => out += d);
  const env = await waitUntil("the fake servers", () => {
    const cat = /TOVLOADER_CATALOG_URL=(\S+)/.exec(out)?.[1];
    const gb = /TOVLOADER_GAMEBANANA_API=(\S+)/.exec(out)?.[1];
    return cat && gb ? { cat, gb } : null;
  });
  const site = new URL(env.cat).origin;
  return {
    proc,
    catalogURL: env.cat,
    gamebananaAPI: env.gb,
    site,
    async control(path, body, method) {
      const r = await fetch(site + "/control/" + path, { method: method ?? (body === void 0 ? "GET" : "POST"), body });
      return r.json();
    }
  };
}
var Loader = class {
  dir = "";
  home = "";
  data = "";
  game = "";
  addons = "";
  base = "";
  token = "";
  proc;
  stderr = "";
  pageErrors = [];
  // script errors on the page: a test ends with none
  fakes;
  browser;
  context;
  page;
  // The loader's own answer, asked directly with the token header.
  async api(path, body) {
    const r = await fetch(this.base + "/api/" + path, {
      method: body === void 0 ? "GET" : "POST",
      headers: { "X-Tov-Token": this.token, "Content-Type": "application/json" },
      body: body === void 0 ? void 0 : JSON.stringify(body)
    });
    return r.json();
  }
  status() {
    return this.api("status");
  }
  // Ends the loader the way the system would (SIGTERM) and waits for it.
  async kill() {
    const p = this.proc;
    if (!p || p.exitCode !== null) return;
    const gone = new Promise((r) => p.once("exit", r));
    p.kill("SIGTERM");
    await gone;
  }
  async stop() {
    await this.browser?.close().catch(() => {
    });
    await this.kill();
    this.fakes?.proc.kill("SIGTERM");
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }
};
function makeSteam(home) {
  const steamapps = join(home, ".steam/steam/steamapps");
  const game = join(steamapps, "common/Deadlock");
  mkdirSync(join(game, "game/citadel/addons"), { recursive: true });
  writeFileSync(join(steamapps, "appmanifest_1422450.acf"), '"AppState"\n{\n	"appid"		"1422450"\n	"installdir"		"Deadlock"\n}\n');
  copyFileSync(join(fixtures, "gameinfo/gameinfo_2026-03-14_build6395.gi"), join(game, "game/citadel/gameinfo.gi"));
  copyFileSync(join(fixtures, "gameinfo/steam_2026-03-22_build6405.inf"), join(game, "game/citadel/steam.inf"));
  return game;
}
async function startLoader(opts = {}) {
  const L = new Loader();
  try {
    L.dir = mkdtempSync(join(tmpdir(), "tov-page-"));
    L.home = join(L.dir, "home");
    L.data = join(L.dir, "local/TovLoader");
    mkdirSync(L.home, { recursive: true });
    L.game = opts.game === false ? "" : makeSteam(L.home);
    L.addons = L.game ? join(L.game, "game/citadel/addons") : "";
    opts.prepare?.({ home: L.home, game: L.game, addons: L.addons, data: L.data });
    L.fakes = await startFakes(opts.fakeArgs ?? []);
    const env = {
      ...process.env,
      HOME: L.home,
      LOCALAPPDATA: join(L.dir, "local"),
      XDG_CONFIG_HOME: join(L.home, ".config"),
      XDG_DATA_HOME: join(L.home, ".local/share"),
      DISPLAY: "",
      WAYLAND_DISPLAY: "",
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
      TOVLOADER_CATALOG_URL: L.fakes.catalogURL,
      TOVLOADER_GAMEBANANA_API: L.fakes.gamebananaAPI
    };
    L.proc = spawn(bin, ["--background"], { env, stdio: ["ignore", "ignore", "pipe"] });
    L.proc.stderr.on("data", (d) => L.stderr += d);
    const inst = join(L.data, "instance.json");
    const port = await waitUntil("the loader to serve", () => {
      if (L.proc.exitCode !== null) throw new Error("the loader ended: " + L.stderr);
      return existsSync(inst) && L.stderr.includes("UI at") ? JSON.parse(readFileSync(inst, "utf8")).port : 0;
    });
    L.base = `http://127.0.0.1:${port}`;
    L.token = readFileSync(join(L.data, "token"), "utf8").trim();
    L.browser = await chromium.launch({ executablePath: "/usr/bin/chromium" });
    L.context = await L.browser.newContext({ viewport: { width: 1200, height: 800 } });
    L.page = await L.context.newPage();
    L.page.on("pageerror", (e) => L.pageErrors.push(String(e)));
    L.page.on("console", (m) => {
      if (/Content Security Policy/i.test(m.text())) L.pageErrors.push(m.text());
    });
    return L;
  } catch (e) {
    await L.stop();
    throw e;
  }
}
async function openPage(L, fragment = "") {
  await L.page.goto(`${L.base}/?t=${L.token}${fragment}`);
  await L.page.locator(".titlebar").waitFor();
  return L.page;
}
var toastText = (page, text) => page.locator(".toast", { hasText: text });

// e2e/repos.test.ts
var key = "pk-live-3c9d71f0e2a4";
var wrong = "pk-wrong-000000b7";
var vpk = readFileSync2(join2(fixtures, "vpk/deadlock_citadel_turkish_pak01_dir.vpk"));
async function paidRepository() {
  const p = { server: createServer(), base: "", down: false, empty: false, auth: [] };
  p.server.on("request", (req, res) => {
    p.auth.push(String(req.headers.authorization ?? ""));
    if (req.headers.authorization !== "Bearer " + key) {
      res.writeHead(req.headers.authorization ? 403 : 401).end();
      return;
    }
    if (p.down) {
      res.writeHead(503).end();
      return;
    }
    if (req.url === "/files/hud.vpk") {
      res.writeHead(200, { "Content-Type": "application/octet-stream" }).end(vpk);
      return;
    }
    const mods = p.empty ? [] : [{ id: "hud", name: "Paid HUD", version: "1.0", description: "A HUD for supporters\nmore", url: p.base + "/files/hud.vpk", sha256: sha256(vpk), size: vpk.length, tags: ["HUD"] }];
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ format: 1, name: "Paid Mods", description: "HUDs for supporters", homepage: "https://example.com/paid", mods }));
  });
  await new Promise((r) => p.server.listen(0, "127.0.0.1", r));
  p.base = `http://127.0.0.1:${p.server.address().port}`;
  return p;
}
test("a paid repository is checked, added, keyed, browsed, installed from and removed; its key stays secret", async (t) => {
  const paid = await paidRepository();
  const L = await startLoader();
  t.after(async () => {
    await L.stop();
    paid.server.close();
  });
  const answers = [];
  L.page.on("response", async (r) => {
    if (new URL(r.url()).pathname.startsWith("/api/")) answers.push(await r.text().catch(() => ""));
  });
  const shots = join2(repo, "build/shots");
  mkdirSync2(shots, { recursive: true });
  const page = await openPage(L, "#settings");
  const card = page.locator('[data-card="repositories"]');
  const row = (name) => card.locator(".repo-row", { hasText: name });
  await row("Tovrik").getByText("Built in").waitFor();
  await card.getByRole("button", { name: "Add repository" }).click();
  const dialog = page.locator(".dialog");
  await dialog.getByRole("textbox", { name: "Repository address" }).fill(paid.base + "/repo.json");
  await dialog.getByRole("button", { name: "Check" }).click();
  await dialog.getByText("this repository needs a key").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Add repository" }).isDisabled(), true);
  await dialog.getByLabel("Key").fill(key);
  await dialog.getByRole("button", { name: "Check" }).click();
  await dialog.getByText("HUDs for supporters").waitFor();
  await dialog.getByText("1 mod").waitFor();
  await page.screenshot({ path: join2(shots, "repos-add-dialog.png") });
  await dialog.getByLabel("Key").fill(key + "x");
  assert.equal(await dialog.getByRole("button", { name: "Add repository" }).isDisabled(), true);
  await dialog.getByLabel("Key").fill(key);
  await dialog.getByRole("button", { name: "Check" }).click();
  await waitUntil("the add button", async () => !await dialog.getByRole("button", { name: "Add repository" }).isDisabled());
  await dialog.getByRole("button", { name: "Add repository" }).click();
  await toastText(page, "Added Paid Mods").waitFor();
  const paidRow = row("Paid Mods");
  await paidRow.getByText("Working", { exact: true }).waitFor();
  await paidRow.getByText("Key \u2022\u2022\u2022\u2022 e2a4").waitFor();
  await page.screenshot({ path: join2(shots, "repos-card.png") });
  await paidRow.getByRole("button", { name: "Change" }).click();
  await page.locator(".dialog").getByText("only sent to 127.0.0.1").waitFor();
  await page.locator(".dialog").getByLabel("Key").fill(wrong);
  await page.locator(".dialog").getByRole("button", { name: "Save key" }).click();
  await paidRow.getByText("Key not accepted", { exact: true }).waitFor();
  await paidRow.getByText("Key \u2022\u2022\u2022\u2022 00b7").waitFor();
  await page.getByRole("tab", { name: "Browse" }).click();
  await page.locator(".br-src", { hasText: "Paid Mods" }).click();
  await page.getByText("Check the key for this repository in Settings > Repositories.").waitFor();
  await page.getByRole("button", { name: "Repository settings" }).waitFor();
  await page.getByRole("tab", { name: "Settings" }).click();
  await paidRow.getByRole("button", { name: "Change" }).click();
  await page.locator(".dialog").getByLabel("Key").fill(key);
  await page.locator(".dialog").getByRole("button", { name: "Save key" }).click();
  await paidRow.getByText("Working", { exact: true }).waitFor();
  await page.getByRole("tab", { name: "Browse" }).click();
  const tile = page.locator(".br-tile", { hasText: "Paid HUD" });
  await tile.getByText("from Paid Mods").waitFor();
  await tile.getByRole("button", { name: "Install" }).click();
  await toastText(page, "Paid HUD 1.0 installed from Paid Mods").waitFor();
  await page.screenshot({ path: join2(shots, "repos-browse.png") });
  paid.down = true;
  await L.api("repos/refresh", {});
  await page.getByRole("tab", { name: "Settings" }).click();
  await paidRow.getByText("Can't reach it", { exact: true }).waitFor();
  await paidRow.getByText("the server answered HTTP 503").waitFor();
  await page.getByRole("tab", { name: "Browse" }).click();
  await tile.waitFor();
  paid.down = false;
  paid.empty = true;
  await L.api("repos/refresh", {});
  await page.getByText("Paid Mods doesn't list any mods for you.").waitFor();
  await page.getByText("No mods here yet").waitFor();
  await page.getByRole("tab", { name: "Settings" }).click();
  await paidRow.getByRole("button", { name: "Remove Paid Mods" }).click();
  await page.locator(".dialog").getByText("Mods you installed from it stay, but they won't get updates.").waitFor();
  await page.locator(".dialog").getByRole("button", { name: "Remove" }).click();
  await paidRow.waitFor({ state: "detached" });
  const S = await L.status();
  assert.equal(S.repos.length, 1);
  assert.ok(S.mods.some((m) => m.name === "Paid HUD"));
  assert.ok(paid.auth.includes("Bearer " + key));
  const places = [
    ["state.json", readFileSync2(join2(L.data, "state.json"), "utf8")],
    ["loader.log", readFileSync2(join2(L.data, "loader.log"), "utf8")],
    ["standard error", L.stderr],
    ...answers.map((a) => ["answer", a])
  ];
  for (const [where, text] of places) {
    for (const k of [key, wrong]) assert.ok(!text.includes(k.slice(0, -4)), `${where} holds a key: ${text.slice(0, 400)}`);
  }
  assert.deepEqual(L.pageErrors, []);
});
