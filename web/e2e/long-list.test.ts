// A long mod list builds only the rows near the view: dragging, Tab and
// focus must still reach every row as if all were there.
import assert from "node:assert/strict";
import { test } from "node:test";
import { manyMods, sampleStatus } from "../bench/sample-status";
import { chromiumOnly, openPage, routeStatus, startLoader, waitUntil } from "./harness";

test("in a list of 200 mods a mod is dragged far below the view, and Tab and focus reach rows not built yet", async (t) => {
  if (chromiumOnly(t, "it answers the page's status and order requests itself (page.route)")) return;
  const L = await startLoader();
  t.after(() => L.stop());
  const mods = manyMods(200, "long-");
  const base = sampleStatus(await L.status());
  await routeStatus(L.page, () => ({ ...base, mods }));
  const orders: string[][] = [];
  await L.page.route("**/api/mods/order", (route) => {
    orders.push(route.request().postDataJSON().ids);
    return route.fulfill({ json: {} });
  });
  const page = await openPage(L, "#mods");
  const row = (i: number) => page.locator(`.mod-row[data-id="${mods[i].id}"]`);
  // Scrolls the page to where the i-th row is, built or not.
  const scrollTo = (i: number) =>
    page.evaluate((i) => {
      const content = document.querySelector(".content")!;
      const list = document.querySelector(".mod-list")!;
      content.scrollTop += list.getBoundingClientRect().top - content.getBoundingClientRect().top + (list.scrollHeight * i) / 200;
    }, i);
  // The first rows are built before the list knows where the view is and
  // how high a row is (and before the font has come), and it builds its
  // window again once it has measured. Count the rows when that count has
  // held for a few frames.
  const settledCount = () =>
    page.evaluate(async () => {
      await document.fonts.ready;
      let last = -1;
      for (let same = 0; same < 5; ) {
        await new Promise((r) => requestAnimationFrame(r));
        const n = document.querySelectorAll(".mod-row").length;
        same = n === last ? same + 1 : 0;
        last = n;
      }
      return last;
    });
  await row(0).waitFor();
  const built = await settledCount();
  assert.ok(built < 60, `${built} rows built for a view of about 12`);
  assert.equal(await row(199).count(), 0);
  const listHeight = await page.locator(".mod-list").evaluate((l) => l.getBoundingClientRect().height);
  assert.ok(listHeight > 200 * 50, `the list is ${listHeight} px high, as if all 200 rows were there`);

  // Tab from the last stop of the last row built goes on to the next row.
  const last = built - 1;
  await row(last).getByRole("button", { name: "More for " + mods[last].name }).focus();
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Select " + mods[last + 1].name);
  await page.keyboard.press("Shift+Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "More for " + mods[last].name);

  // The focused row stays built while the list scrolls away from it.
  await row(0).getByRole("switch").focus();
  await scrollTo(190);
  await row(190).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Turn off " + mods[0].name);

  // The first mod, dragged down to the 150th while the list scrolls under it.
  await scrollTo(0);
  await row(0).hover();
  await page.mouse.down();
  await page.mouse.move(300, 400, { steps: 4 });
  await scrollTo(148);
  await row(150).waitFor();
  await row(150).hover();
  await page.mouse.up();
  await waitUntil("the new order to be sent", () => orders.length === 1);
  const want = mods.map((m) => m.id).slice(1);
  want.splice(149, 0, mods[0].id);
  assert.deepEqual(orders[0], want);
  assert.deepEqual(L.pageErrors, []);
});
