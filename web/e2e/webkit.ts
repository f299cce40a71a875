// Drives WebKitGTK's MiniBrowser through WebKitWebDriver with the page and
// locator operations the browser tests use, named and behaving as the
// Chromium driver's do (waiting for the element, one element per action,
// real input events), so every test text runs unchanged on both engines.
// Operations WebDriver has no way to do (watching or answering the page's
// requests, scripts before the page's own) throw; the flows that need them
// are skipped on WebKit.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createServer } from "node:net";
import { Builder, Key, WebElement, type WebDriver } from "selenium-webdriver";
import { findInPage, type Found, type Match, type Step } from "./webkit-dom";

const miniBrowser = process.env.TOV_MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const defaultTimeout = 30_000;
const findScript = `return (${findInPage.toString()})(arguments[0]);`;

const toMatch = (v: string | RegExp, exact?: boolean): Match =>
  typeof v === "string" ? { s: v, exact } : { re: v.source, flags: v.flags };

// An element the page replaced between finding it and using it (WebKit
// does not always give the error its WebDriver name).
const stale = (e: unknown) =>
  (e as Error).name === "StaleElementReferenceError" || /stale element/i.test((e as Error).message ?? "");

type InputFile = { name: string; mimeType?: string; buffer: Buffer };

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

// Playwright's key names to WebDriver's.
const keys: Record<string, string> = {
  Enter: Key.ENTER, Escape: Key.ESCAPE, Tab: Key.TAB, Backspace: Key.BACK_SPACE, Delete: Key.DELETE,
  ArrowDown: Key.ARROW_DOWN, ArrowUp: Key.ARROW_UP, ArrowLeft: Key.ARROW_LEFT, ArrowRight: Key.ARROW_RIGHT,
  Home: Key.HOME, End: Key.END, PageDown: Key.PAGE_DOWN, PageUp: Key.PAGE_UP, Space: " ",
  Shift: Key.SHIFT, Control: Key.CONTROL, Alt: Key.ALT, Meta: Key.META,
};

function eventClass(type: string): string {
  if (/^(drag|drop)/.test(type)) return "DragEvent";
  if (/^(mouse|click|dblclick|contextmenu)/.test(type)) return "MouseEvent";
  if (/^pointer/.test(type)) return "PointerEvent";
  if (/^key/.test(type)) return "KeyboardEvent";
  if (/^(focus|blur)/.test(type)) return "FocusEvent";
  return "Event";
}

export class WebKitLocator {
  constructor(
    private page: WebKitPage,
    private steps: Step[],
  ) {}

  private with(...s: Step[]): WebKitLocator {
    return new WebKitLocator(this.page, [...this.steps, ...s]);
  }
  private filters(o?: { hasText?: string | RegExp; has?: WebKitLocator }): Step[] {
    const s: Step[] = [];
    if (o?.hasText !== undefined) s.push({ k: "hasText", m: toMatch(o.hasText) });
    if (o?.has) s.push({ k: "has", steps: o.has.steps });
    return s;
  }
  locator(sel: string, o?: { hasText?: string | RegExp; has?: WebKitLocator }) {
    return this.with({ k: "css", sel }, ...this.filters(o));
  }
  getByRole(role: string, o?: { name?: string | RegExp; exact?: boolean }) {
    return this.with({ k: "role", role, name: o?.name === undefined ? undefined : toMatch(o.name, o.exact) });
  }
  getByText(text: string | RegExp, o?: { exact?: boolean }) {
    return this.with({ k: "text", m: toMatch(text, o?.exact) });
  }
  getByLabel(text: string | RegExp, o?: { exact?: boolean }) {
    return this.with({ k: "label", m: toMatch(text, o?.exact) });
  }
  filter(o: { hasText?: string | RegExp; has?: WebKitLocator }) {
    return this.with(...this.filters(o));
  }
  and(other: WebKitLocator) {
    return this.with({ k: "and", steps: other.steps });
  }
  nth(n: number) {
    return this.with({ k: "nth", n });
  }
  first() {
    return this.nth(0);
  }
  last() {
    return this.nth(-1);
  }

  find(): Promise<Found> {
    return this.page.find(this.steps);
  }
  private describe(): string {
    return JSON.stringify(this.steps);
  }

  // The one element this locator names, once it is there (and visible and
  // enabled, for an action); more than one is an error, as it is in the
  // Chromium driver.
  private async one(o: { timeout?: number; actionable?: boolean } = {}): Promise<WebElement> {
    const end = Date.now() + (o.timeout ?? defaultTimeout);
    for (;;) {
      const f = await this.find();
      if (f.els.length > 1) throw new Error(`${f.els.length} elements match ${this.describe()}`);
      if (f.els.length === 1 && (!o.actionable || (f.visible[0] && f.enabled[0]))) return f.els[0] as WebElement;
      if (Date.now() > end) throw new Error(`timed out waiting for ${this.describe()}${await this.page.scene()}`);
      await sleep(50);
    }
  }

  // Does an input action on the element, again while the page has it
  // covered or replaced (a re-render, an animation ending).
  private async act(fn: (el: WebElement) => Promise<unknown>, timeout = defaultTimeout): Promise<void> {
    const end = Date.now() + timeout;
    for (;;) {
      const el = await this.one({ actionable: true, timeout: Math.max(0, end - Date.now()) });
      try {
        // Scrolled only when out of view: the page closes its menus on any
        // scroll.
        await this.page.driver.executeScript("arguments[0].scrollIntoViewIfNeeded(true)", el);
        await fn(el);
        return;
      } catch (e) {
        const again = ["ElementClickInterceptedError", "ElementNotInteractableError"].includes((e as Error).name) || stale(e);
        if (!again || Date.now() > end) throw e;
        await sleep(100);
      }
    }
  }

  async waitFor(o: { state?: "attached" | "detached" | "visible" | "hidden"; timeout?: number } = {}): Promise<void> {
    const state = o.state ?? "visible";
    const end = Date.now() + (o.timeout ?? defaultTimeout);
    for (;;) {
      const f = await this.find();
      if (f.els.length > 1 && (state === "attached" || state === "visible")) {
        throw new Error(`${f.els.length} elements match ${this.describe()}`);
      }
      const done =
        state === "attached" ? f.els.length === 1
        : state === "detached" ? f.els.length === 0
        : state === "visible" ? f.visible[0] === true
        : !f.visible.some((v) => v);
      if (done) return;
      if (Date.now() > end) throw new Error(`timed out waiting for ${this.describe()} to be ${state}${await this.page.scene()}`);
      await sleep(50);
    }
  }

  async count(): Promise<number> {
    return (await this.find()).els.length;
  }

  click(o: { button?: "left" | "right" } = {}) {
    const d = this.page.driver;
    return this.act((el) => (o.button === "right" ? d.actions({ async: true }).contextClick(el).perform() : el.click()));
  }
  dblclick() {
    return this.act((el) => this.page.driver.actions({ async: true }).doubleClick(el).perform());
  }
  hover() {
    return this.act((el) => this.page.driver.actions({ async: true }).move({ origin: el }).perform());
  }
  async check() {
    if (!(await this.isChecked())) await this.click();
  }
  // Replaces the field's text the way typing over a selection does.
  fill(value: string) {
    return this.act(async (el) => {
      await this.page.driver.executeScript("arguments[0].focus(); arguments[0].select()", el);
      await this.page.driver.actions({ async: true }).sendKeys(value === "" ? Key.BACK_SPACE : value).perform();
    });
  }
  async focus() {
    await this.page.driver.executeScript("arguments[0].focus()", await this.one());
  }
  async press(key: string) {
    await this.focus();
    await this.page.keyboard.press(key);
  }
  // Files given as bytes are written to a folder of their own first, under
  // their names: WebDriver hands the page files by path.
  async setInputFiles(files: string | (string | InputFile)[]) {
    const paths = (typeof files === "string" ? [files] : files).map((f) => {
      if (typeof f === "string") return f;
      const dir = mkdtempSync(join(tmpdir(), "tov-upload-"));
      this.page.uploads.push(dir);
      const path = join(dir, f.name);
      writeFileSync(path, f.buffer);
      return path;
    });
    await (await this.one()).sendKeys(paths.join("\n"));
  }
  async dispatchEvent(type: string, init: Record<string, unknown> = {}) {
    await this.page.driver.executeScript(
      `const [el, type, cls, init] = arguments;
       el.dispatchEvent(new window[cls](type, { bubbles: true, cancelable: true, composed: true, ...init }));`,
      await this.one(), type, eventClass(type), init,
    );
  }
  // WebDriver's pointer actions start no HTML drag in any engine (the W3C
  // WebDriver issue 1488), so the drag's events are sent the way a drag
  // sends them, with one DataTransfer from dragstart to drop: the page's
  // handlers and WebKit's DataTransfer are what this checks.
  async dragTo(target: WebKitLocator) {
    const from = await this.one({ actionable: true });
    const to = await target.one({ actionable: true });
    await this.page.driver.executeScript(
      `const [from, to] = arguments;
       const dt = new DataTransfer();
       const at = (el) => { const r = el.getBoundingClientRect(); return { clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 }; };
       const send = (el, type) => { const e = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true, composed: true, ...at(el) }); el.dispatchEvent(e); return e; };
       send(from, "dragstart");
       send(to, "dragenter");
       send(to, "dragover");
       const drop = send(to, "drop");
       send(from, "dragend");`,
      from, to,
    );
  }

  async evaluate<R, A>(fn: (el: any, arg: A) => R, arg?: A): Promise<R> {
    for (let tries = 1; ; tries++) {
      try {
        return await this.page.driver.executeScript(`return (${fn.toString()})(arguments[0], arguments[1]);`, await this.one(), arg);
      } catch (e) {
        if (!stale(e) || tries === 20) throw e;
      }
    }
  }
  // The elements are found and handed on in one script.
  evaluateAll<R, A>(fn: (els: any[], arg: A) => R, arg?: A): Promise<R> {
    return this.page.driver.executeScript(
      `return (${fn.toString()})((${findInPage.toString()})(arguments[0]).els, arguments[1]);`,
      this.steps, arg,
    );
  }
  textContent(): Promise<string | null> {
    return this.evaluate((e: Element) => e.textContent);
  }
  innerText(): Promise<string> {
    return this.evaluate((e: HTMLElement) => e.innerText);
  }
  inputValue(): Promise<string> {
    return this.evaluate((e: HTMLInputElement) => e.value);
  }
  getAttribute(name: string): Promise<string | null> {
    return this.evaluate((e: Element, n: string) => e.getAttribute(n), name);
  }
  isChecked(): Promise<boolean> {
    return this.evaluate((e: any) =>
      e.localName === "input" && ["checkbox", "radio"].includes(e.type) ? e.checked : e.getAttribute("aria-checked") === "true",
    );
  }
  isDisabled(): Promise<boolean> {
    return this.evaluate((e: any) => !!e.disabled || e.getAttribute("aria-disabled") === "true");
  }
}

function unavailable(what: string): never {
  throw new Error(`${what} is not available through WebDriver: this flow needs Chromium`);
}

export class WebKitPage {
  private href = "about:blank";
  private errorSinks: ((e: Error) => void)[] = [];
  uploads: string[] = []; // folders of files handed to file inputs, removed at the end

  constructor(public driver: WebDriver) {}

  // Looks again when the page replaced an element while its handle was
  // being made.
  async find(steps: Step[]): Promise<Found> {
    let f: Found;
    for (let tries = 1; ; tries++) {
      try {
        f = (await this.driver.executeScript(findScript, steps)) as Found;
        break;
      } catch (e) {
        if (!stale(e) || tries === 20) throw e;
        await sleep(50);
      }
    }
    this.href = f.href;
    for (const e of f.errors) for (const sink of this.errorSinks) sink(new Error(e));
    return f;
  }

  // What the page shows, for the error of a wait that timed out.
  async scene(): Promise<string> {
    const text = await this.driver
      .executeScript("return location.href + '\\n' + document.body.innerText.slice(0, 1500)")
      .catch((e) => `(nothing to show: ${e})`);
    return "\nthe page shows:\n" + text;
  }

  private root() {
    return new WebKitLocator(this, []);
  }
  locator(sel: string, o?: { hasText?: string | RegExp; has?: WebKitLocator }) {
    return this.root().locator(sel, o);
  }
  getByRole(role: string, o?: { name?: string | RegExp; exact?: boolean }) {
    return this.root().getByRole(role, o);
  }
  getByText(text: string | RegExp, o?: { exact?: boolean }) {
    return this.root().getByText(text, o);
  }
  getByLabel(text: string | RegExp, o?: { exact?: boolean }) {
    return this.root().getByLabel(text, o);
  }

  async goto(url: string) {
    await this.driver.get(url);
    await this.find([]); // starts keeping the page's errors
  }
  url(): string {
    return this.href;
  }
  async evaluate<R, A>(fn: (arg: A) => R, arg?: A): Promise<R> {
    const r = await this.driver.executeScript(`return (${fn.toString()})(arguments[0]);`, arg);
    await this.find([]);
    return r as R;
  }
  // Requests of the test's own, outside the page, as the Chromium driver's
  // page.request makes them.
  request = {
    get: async (url: string) => {
      const r = await fetch(url);
      return { status: () => r.status, headers: () => Object.fromEntries(r.headers.entries()) };
    },
  };
  keyboard = {
    press: async (combo: string) => {
      const parts = combo.split("+").map((k) => keys[k] ?? k);
      let a = this.driver.actions({ async: true });
      for (const k of parts) a = a.keyDown(k);
      for (const k of [...parts].reverse()) a = a.keyUp(k);
      await a.perform();
    },
  };
  // WebKitGTK's screenshot is the last frame it drew, so the page draws
  // what it has first (two frames: one to lay out, one to paint).
  async screenshot(o: { path?: string } = {}): Promise<Buffer> {
    await this.driver.executeScript("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
    const png = Buffer.from(await this.driver.takeScreenshot(), "base64");
    if (o.path) writeFileSync(o.path, png);
    return png;
  }
  on(event: string, fn: (e: any) => void) {
    if (event === "pageerror") this.errorSinks.push(fn);
    else if (event !== "console") unavailable(`page.on("${event}")`);
    // Blocked content arrives as an error event of the document (see
    // webkit-dom), so there is no console to read.
  }
  route(): never {
    unavailable("page.route");
  }
  unroute(): never {
    unavailable("page.unroute");
  }
  addInitScript(): never {
    unavailable("page.addInitScript");
  }
  waitForRequest(): never {
    unavailable("page.waitForRequest");
  }
}

// One WebKitWebDriver with its MiniBrowser, on the display the test run gives.
export class WebKitBrowser {
  private constructor(
    private proc: ChildProcess,
    public page: WebKitPage,
  ) {}

  // The browser's cookies, as the Chromium driver's context has them.
  context = {
    cookies: () => this.page.driver.manage().getCookies(),
    clearCookies: () => this.page.driver.manage().deleteAllCookies(),
  };

  static async launch(viewport: { width: number; height: number }): Promise<WebKitBrowser> {
    const port = await freePort();
    const proc = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "ignore", "pipe"] });
    let log = "";
    proc.stderr!.on("data", (d) => (log += d));
    try {
      const url = `http://127.0.0.1:${port}`;
      const end = Date.now() + 20_000;
      while (!(await fetch(url + "/status").then((r) => r.ok, () => false))) {
        if (proc.exitCode !== null || Date.now() > end) throw new Error("WebKitWebDriver did not start: " + log);
        await sleep(50);
      }
      const driver = await new Builder()
        .usingServer(url)
        .withCapabilities({
          browserName: "MiniBrowser",
          "webkitgtk:browserOptions": { binary: miniBrowser, args: ["--automation"] },
        })
        .build();
      await driver.manage().window().setRect({ width: viewport.width, height: viewport.height });
      return new WebKitBrowser(proc, new WebKitPage(driver));
    } catch (e) {
      proc.kill("SIGTERM");
      throw e;
    }
  }

  async close(): Promise<void> {
    await this.page.driver.quit().catch(() => {});
    for (const dir of this.page.uploads) rmSync(dir, { recursive: true, force: true });
    if (this.proc.exitCode === null) {
      const gone = new Promise((r) => this.proc.once("exit", r));
      this.proc.kill("SIGTERM");
      await gone;
    }
  }
}
