// Starts a real loader for a browser test: a temporary home with a fake
// Steam library holding a real gameinfo.gi, the fake catalog site and fake
// GameBanana (tools/fakes), and Debian's chromium driven by playwright-core
// (or, with TOV_ENGINE=webkit, WebKitGTK, the engine of the loader's own
// window, through WebKitWebDriver) with the page opened through the token
// hand-off.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import type { TestContext } from "node:test";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { WebKitBrowser } from "./webkit";

export const bin = process.env.TOVLOADER_BIN ?? "";
export const repo = process.env.TOV_REPO ?? join(dirname(bin), "../..");
export const fixtures = join(repo, "../shared/fixtures");
const fakesBin = join(dirname(bin), "../tools/fakes/tov_fakeservers");

// The engine the page runs in: "chromium", or "webkit" for WebKitGTK.
export const engine = process.env.TOV_ENGINE === "webkit" ? "webkit" : "chromium";

// Skips a flow on WebKit when it needs what only the Chromium driver can do
// (`why` says what); true when the flow is to end here.
export function chromiumOnly(t: TestContext, why: string): boolean {
  if (engine === "chromium") return false;
  t.skip(`needs Chromium: ${why}`);
  return true;
}

// Waits for a condition to hold, checking it again and again; fails with
// `what` after `seconds` (a limit for a broken run, never a pacing).
// `explain`, when given, adds what the test can see at the time to the
// error of a wait that timed out.
export async function waitUntil<T>(
  what: string,
  fn: () => T | Promise<T>,
  seconds = 20,
  explain?: () => Promise<string>,
): Promise<NonNullable<T>> {
  const end = Date.now() + seconds * 1000;
  let last: unknown;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v as NonNullable<T>;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      const seen = explain ? "\n" + (await explain().catch((e) => `(nothing to show: ${e})`)) : "";
      throw new Error(`timed out waiting for ${what}${last ? ": " + String(last) : ""}${seen}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const sha256 = (b: Buffer | string) => createHash("sha256").update(b).digest("hex");

export interface Fakes {
  proc: ChildProcess;
  catalogURL: string;
  gamebananaAPI: string;
  site: string; // the fake project site's base address
  control(path: string, body?: string | Buffer, method?: string): Promise<any>;
}

async function startFakes(args: string[]): Promise<Fakes> {
  const proc = spawn(fakesBin, args, { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  proc.stdout!.on("data", (d) => (out += d));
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
      const r = await fetch(site + "/control/" + path, { method: method ?? (body === undefined ? "GET" : "POST"), body: body as BodyInit | undefined });
      return r.json();
    },
  };
}

export interface LoaderOptions {
  game?: boolean; // a Steam library with Deadlock in it (default true)
  fakeArgs?: string[]; // options for tov_fakeservers
  prepare?: (paths: { home: string; game: string; addons: string; data: string }) => void;
  ownCopy?: boolean; // run a copy of the program from the test's folder (an update writes beside it)
}

export class Loader {
  dir = "";
  home = "";
  data = "";
  game = "";
  addons = "";
  base = "";
  token = "";
  proc?: ChildProcess;
  program = bin; // the program file the loader runs from
  stderr = "";
  pageErrors: string[] = []; // script errors on the page: a test ends with none
  fakes!: Fakes;
  browser!: Browser; // Chromium only
  context!: BrowserContext; // only its cookies on WebKit
  webkit?: WebKitBrowser;
  page!: Page;

  // The loader's own answer, asked directly with the token header.
  async api(path: string, body?: unknown): Promise<any> {
    const r = await fetch(this.base + "/api/" + path, {
      method: body === undefined ? "GET" : "POST",
      headers: { "X-Tov-Token": this.token, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return r.json();
  }

  status(): Promise<any> {
    return this.api("status");
  }

  // Ends the loader the way the system would (SIGTERM) and waits for it.
  async kill(): Promise<void> {
    const p = this.proc;
    if (!p || p.exitCode !== null) return;
    const gone = new Promise((r) => p.once("exit", r));
    p.kill("SIGTERM");
    await gone;
  }

  // Every flow ends here (its teardown), so every flow ends with the check
  // that the page had no script errors, after everything is cleaned up.
  async stop(): Promise<void> {
    const errors = [...this.pageErrors];
    await this.browser?.close().catch(() => {});
    await this.webkit?.close();
    await this.kill();
    this.fakes?.proc.kill("SIGTERM");
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
    assert.deepEqual(errors, [], "script errors on the page");
  }
}

function makeSteam(home: string): string {
  const steamapps = join(home, ".steam/steam/steamapps");
  const game = join(steamapps, "common/Deadlock");
  mkdirSync(join(game, "game/citadel/addons"), { recursive: true });
  writeFileSync(join(steamapps, "appmanifest_1422450.acf"), '"AppState"\n{\n\t"appid"\t\t"1422450"\n\t"installdir"\t\t"Deadlock"\n}\n');
  copyFileSync(join(fixtures, "gameinfo/gameinfo_2026-03-14_build6395.gi"), join(game, "game/citadel/gameinfo.gi"));
  copyFileSync(join(fixtures, "gameinfo/steam_2026-03-22_build6405.inf"), join(game, "game/citadel/steam.inf"));
  return game;
}

export async function startLoader(opts: LoaderOptions = {}): Promise<Loader> {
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

    const env: Record<string, string> = {
      ...(process.env as Record<string, string>),
      HOME: L.home,
      LOCALAPPDATA: join(L.dir, "local"),
      XDG_CONFIG_HOME: join(L.home, ".config"),
      XDG_DATA_HOME: join(L.home, ".local/share"),
      DISPLAY: "",
      WAYLAND_DISPLAY: "",
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
      TOVLOADER_CATALOG_URL: L.fakes.catalogURL,
      TOVLOADER_GAMEBANANA_API: L.fakes.gamebananaAPI,
    };
    if (opts.ownCopy) {
      L.program = join(L.dir, "bin/tovloader");
      mkdirSync(dirname(L.program));
      copyFileSync(bin, L.program);
      chmodSync(L.program, 0o755);
    }
    L.proc = spawn(L.program, ["--background"], { env, stdio: ["ignore", "ignore", "pipe"] });
    L.proc.stderr!.on("data", (d) => (L.stderr += d));
    const inst = join(L.data, "instance.json");
    const port = await waitUntil("the loader to serve", () => {
      if (L.proc!.exitCode !== null) throw new Error("the loader ended: " + L.stderr);
      return existsSync(inst) && L.stderr.includes("UI at") ? (JSON.parse(readFileSync(inst, "utf8")).port as number) : 0;
    });
    L.base = `http://127.0.0.1:${port}`;
    L.token = readFileSync(join(L.data, "token"), "utf8").trim();

    const viewport = { width: 1200, height: 800 };
    if (engine === "webkit") {
      L.webkit = await WebKitBrowser.launch(viewport);
      // The WebKit driver offers the same page operations the tests use.
      L.page = L.webkit.page as unknown as Page;
      L.context = L.webkit.context as unknown as BrowserContext;
    } else {
      L.browser = await chromium.launch({ executablePath: "/usr/bin/chromium" });
      L.context = await L.browser.newContext({ viewport });
      L.page = await L.context.newPage();
    }
    L.page.on("pageerror", (e) => L.pageErrors.push(String(e)));
    // Anything the page's security policy blocks counts as an error too.
    L.page.on("console", (m) => {
      if (/Content Security Policy/i.test(m.text())) L.pageErrors.push(m.text());
    });
    return L;
  } catch (e) {
    await L.stop();
    throw e;
  }
}

// Opens the page the way the window does: with the token in the address,
// and a fragment to start on a given view.
export async function openPage(L: Loader, fragment = ""): Promise<Page> {
  // The redirect to "/" keeps the fragment, as it does for the window.
  await L.page.goto(`${L.base}/?t=${L.token}${fragment}`);
  await L.page.locator(".titlebar").waitFor();
  return L.page;
}

// Answers every status the page asks for through `change`, which gets the
// loader's own: from the status route and from the look that brings the
// status with the events (whose events pass untouched). Replaces an earlier
// routeStatus of the page.
export async function routeStatus(page: Page, change: (S: any) => any): Promise<void> {
  await page.unroute("**/api/status");
  await page.unroute("**/api/look");
  await page.route("**/api/status", async (route) => {
    const res = await route.fetch();
    await route.fulfill({ response: res, json: await change(await res.json()) });
  });
  await page.route("**/api/look", async (route) => {
    const res = await route.fetch();
    const answer = await res.json();
    await route.fulfill({ response: res, json: { ...answer, status: await change(answer.status) } });
  });
}

// What the page and the loader show, for a wait that failed: the text of
// the page's main area and the last lines of the loader's log.
export async function scene(L: Loader, selector = "main"): Promise<string> {
  const text = await L.page.locator(selector).first().innerText({ timeout: 2000 }).catch(() => "(no " + selector + ")");
  const log = L.stderr.trimEnd().split("\n").slice(-15).join("\n");
  return `the page shows:\n${text.slice(0, 1500)}\nthe loader's log ends:\n${log}`;
}

// A toast with this text (exactly or as its start).
export const toastText = (page: Page, text: string | RegExp) => page.locator(".toast", { hasText: text });
