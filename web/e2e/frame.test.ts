// The title bar talks to the window through its web-view channel: the
// buttons, a drag, a double click, the system menu and the edge handles.
import assert from "node:assert/strict";
import { test } from "node:test";
import { chromiumOnly, openPage, startLoader, waitUntil } from "./harness";

test("the title bar posts tov: messages and follows the window's state", async (t) => {
  if (chromiumOnly(t, "it gives the page WebView2's message channel before the page's scripts run (WebKitGTK's own channel is the window's)")) return;
  const L = await startLoader();
  t.after(() => L.stop());
  // The channel a WebView2 window gives the page.
  await L.page.addInitScript(() => {
    (window as any).sent = [];
    (window as any).chrome = { webview: { postMessage: (m: string) => (window as any).sent.push(m) } };
  });
  const page = await openPage(L, "#mods");
  const sent = () => page.evaluate(() => (window as any).sent.splice(0) as string[]);
  await waitUntil("the state request", async () => (await page.evaluate(() => (window as any).sent as string[])).includes("tov:state"));
  await sent();

  await page.getByRole("button", { name: "Minimise" }).click();
  await page.getByRole("button", { name: "Maximise" }).click();
  await page.getByRole("button", { name: "Close" }).click();
  assert.deepEqual(await sent(), ["tov:min", "tov:max", "tov:close"]);

  // A press on the empty part drags; a second one close by is a double
  // click that maximises once; a double click on a tab does nothing.
  const bar = page.locator(".titlebar .grow");
  await bar.dblclick();
  assert.deepEqual(await sent(), ["tov:drag", "tov:max"]);
  await page.getByRole("tab", { name: "Browse" }).dblclick();
  assert.deepEqual(await sent(), []);
  await bar.click({ button: "right" });
  assert.deepEqual(await sent(), ["tov:sysmenu"]);
  await page.locator(".handle.bottom-right").dispatchEvent("mousedown", { button: 0 });
  await page.locator(".handle.top").dispatchEvent("mousedown", { button: 0 });
  assert.deepEqual(await sent(), ["tov:resize:17", "tov:resize:12"]);

  // Maximised: the restore glyph, and no edge handles.
  await page.evaluate(() => (window as any).tovWin("max"));
  await page.getByRole("button", { name: "Restore" }).waitFor();
  assert.equal(await page.locator(".handle").count(), 0);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("maximised")), true);
  await page.evaluate(() => (window as any).tovWin("normal"));
  await page.getByRole("button", { name: "Maximise" }).waitFor();
  assert.equal(await page.locator(".handle").count(), 8);
  assert.deepEqual(L.pageErrors, []);
});
