// Text from the catalog and GameBanana is shown as text: markup in names,
// descriptions, tags and addresses runs nothing, and links never navigate
// the window.
import assert from "node:assert/strict";
import { test } from "node:test";
import { chromiumOnly, openPage, startLoader, waitUntil } from "./harness";
import { browseFakes, tile } from "./browse-setup";

test("hostile catalog and GameBanana text shows as text and runs nothing", async (t) => {
  if (chromiumOnly(t, "it watches the page's requests, dialogs and navigations")) return;
  const L = await startLoader({ fakeArgs: browseFakes("hostile-catalog.json", "hostile-gb.json", false) });
  t.after(() => L.stop());
  const page = L.page;
  const opened: string[] = [];
  const alerts: string[] = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/open-external")) opened.push(JSON.parse(r.postData() ?? "{}").url);
  });
  page.on("dialog", (d) => {
    alerts.push(d.message());
    void d.dismiss();
  });
  await openPage(L, "#browse");
  const navigations: string[] = [];
  page.on("framenavigated", (f) => {
    if (f === page.mainFrame()) navigations.push(f.url());
  });
  const urlBefore = page.url();

  const evil = tile(page, "Evil HUD");
  await evil.getByText("<script>window.__pwned=1</script>Evil HUD").waitFor();
  await evil.getByText('<img src=x onerror="window.__pwned=1">').waitFor();
  await evil.getByRole("button", { name: "<b onmouseover=window.__pwned=1>HUD</b>" }).hover();
  await evil.getByRole("button", { name: "Details", exact: true }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("<svg onload=window.__pwned=1>").waitFor();
  // Its page is a javascript: address: there is nothing to open.
  assert.equal(await dialog.getByRole("button", { name: "Open its page" }).count(), 0);
  await dialog.getByRole("button", { name: "Close" }).click();

  // GameBanana's record, with markup in every text field.
  await page.getByRole("button", { name: "Mods", exact: true }).click();
  const gb = tile(page, "Evil Skin");
  await gb.getByText("<img src=x onerror=window.__pwned=1>Evil Skin").waitFor();
  await gb.getByText("by <b onmouseover=window.__pwned=1>mallory</b>").waitFor();
  await gb.getByRole("button", { name: "Details", exact: true }).click();
  await dialog.locator(".br-file-name", { hasText: "<img src=x onerror=window.__pwned=1>.zip" }).waitFor();
  await dialog.getByText("<img src=x onerror=window.__pwned=1>", { exact: true }).waitFor();
  // The loader replaced its javascript: address by the item's own page.
  await dialog.getByRole("button", { name: "Open on GameBanana" }).click();
  await waitUntil("the open-external call", () => opened.length === 1);
  await dialog.getByRole("button", { name: "Close" }).click();

  // A web page opens in the browser through the loader, exactly once, and
  // the window stays where it is.
  await page.getByRole("button", { name: "Tovrik" }).click();
  await tile(page, "Plain Mod").getByRole("button", { name: "Details", exact: true }).click();
  await dialog.getByRole("button", { name: "Open its page" }).click();
  await waitUntil("the second open-external call", () => opened.length >= 2);
  await dialog.getByRole("button", { name: "Close" }).click();
  assert.equal(opened.length, 2);
  assert.match(opened[0]!, /^https:\/\/[^/]*gamebanana\.com\/mods\/666001$/);
  assert.equal(opened[1], "https://example.org/plain");
  assert.equal(page.url(), urlBefore);
  assert.deepEqual(navigations, []);
  assert.deepEqual(alerts, []);
  assert.equal(await page.evaluate(() => (window as any).__pwned), undefined);
  assert.equal(await page.locator("[onerror], [onload], [onmouseover]").count(), 0);
  assert.equal(await page.evaluate(() => [...document.scripts].filter((s) => s.text.includes("__pwned")).length), 0);
  assert.deepEqual(L.pageErrors, []);
});
