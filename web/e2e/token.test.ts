// The token hand-off and what the page shows when the loader can't be
// reached.
import assert from "node:assert/strict";
import { test } from "node:test";
import { chromiumOnly, openPage, startLoader, toastText, waitUntil } from "./harness";

test("the token in the address becomes a cookie and leaves the address", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L);
  assert.equal(page.url(), L.base + "/");
  const cookies = await L.context.cookies();
  const c = cookies.find((x) => x.name === "tovloader_token");
  assert.equal(c?.value, L.token);
  assert.equal(c?.httpOnly, true);
  assert.equal(c?.sameSite, "Strict");
  // The page's own calls carry the cookie: the status arrives and, with no
  // mods yet, the first view is Browse.
  await page.getByRole("tab", { name: "Browse" }).and(page.locator(".on")).waitFor();
  assert.equal(await page.evaluate(() => fetch("/api/ping").then((r) => r.status)), 200);
  // Under the loader's security policy the inline script runs (the page is
  // drawn), the font comes from the loader and nothing is blocked.
  const csp = (await page.request.get(L.base + "/")).headers()["content-security-policy"];
  assert.match(csp ?? "", /script-src 'self' 'unsafe-inline'/);
  const font = await page.evaluate(async () => {
    await document.fonts.load("15px Jost");
    return [...document.fonts].map((f) => `${f.family} ${f.status}`);
  });
  assert.deepEqual(font, ["Jost loaded"]);

  // Without the cookie every call gets 401: the banner says so, no toast.
  await L.context.clearCookies();
  await page.getByText("The loader isn't running").waitFor();
  await page.getByText("Start Tovrik Mod Loader again to reopen it.").waitFor();
  assert.equal(await page.locator(".toast.error").count(), 0);
  assert.deepEqual(L.pageErrors, []);
});

test("the first status and the tab the address names are drawn even when they come before the page's first frame", async (t) => {
  if (chromiumOnly(t, "it slows the page's frames and timers before the page's scripts run")) return;
  const L = await startLoader();
  t.after(() => L.stop());
  // A busy machine: for the first second and a half, frames and short
  // timers (those that wait for a frame) come late, so the first status
  // answers first.
  await L.page.addInitScript(() => {
    const until = performance.now() + 1500;
    const raf = window.requestAnimationFrame.bind(window);
    const later = window.setTimeout.bind(window);
    window.requestAnimationFrame = (cb) => (performance.now() < until ? later(() => raf(cb), 700) : raf(cb));
    window.setTimeout = ((cb: TimerHandler, ms?: number, ...args: unknown[]) =>
      later(cb, performance.now() < until && ms && ms < 200 ? 700 : ms, ...args)) as typeof window.setTimeout;
  });
  const page = await openPage(L, "#settings");
  await page.getByRole("tab", { name: "Settings" }).and(page.locator(".on")).waitFor({ timeout: 10000 });
  await page.getByRole("heading", { name: "Updates" }).waitFor({ timeout: 10000 });
  assert.deepEqual(L.pageErrors, []);
});

test("a wrong token opens the page without a cookie, and the page says the loader isn't running", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  await L.page.goto(`${L.base}/?t=${"0".repeat(48)}`);
  assert.equal(L.page.url(), L.base + "/");
  assert.equal((await L.context.cookies()).length, 0);
  await L.page.getByText("The loader isn't running").waitFor();
});

test("a loader that has quit answers nothing, and the page shows it isn't running", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L);
  await page.getByRole("tab", { name: "Browse" }).and(page.locator(".on")).waitFor();
  await L.kill();
  await page.getByText("The loader isn't running").waitFor();
  assert.equal(await page.locator(".toast.error").count(), 0);
});

test("quitting from Settings stops the loader and the page says so", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L, "#settings-adv");
  await page.getByRole("button", { name: "Quit the loader" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Your mods stay installed, but they won't be switched back on after game updates until the loader runs again.").waitFor();
  await dialog.getByRole("button", { name: "Quit" }).click();
  await page.getByText("The loader has stopped").waitFor();
  await waitUntil("the loader to end", () => L.proc!.exitCode !== null);
  assert.equal(await toastText(page, "not connected").count(), 0);
});
