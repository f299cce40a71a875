// Screenshots of the Mods tab with 200 mods, at the top and scrolled to the
// middle, and how high the list stands before and after every row was seen:
//   web/bench/run.sh long-shots <build>/src/tovloader [out dir]
import { join } from "node:path";
import { openPage, routeStatus, startLoader } from "../e2e/harness";
import { manyMods, sampleStatus } from "./sample-status";

const out = process.argv[2] ?? "/work/notes";
const L = await startLoader();
try {
  const S = { ...sampleStatus(await L.status()), mods: manyMods(200) };
  await routeStatus(L.page, () => S);
  await L.page.setViewportSize({ width: 1200, height: 900 });
  const page = await openPage(L, "#mods");
  await page.locator(".mod-row").first().waitFor();
  await page.locator(".mod-row input[type=checkbox]:not(.switch)").nth(2).check();
  await page.locator(".mod-row input[type=checkbox]:not(.switch)").nth(3).check();
  await page.screenshot({ path: join(out, "page-mods-200.png") });

  const list = () =>
    page.evaluate(() => {
      const l = document.querySelector<HTMLElement>(".mod-list")!;
      return { height: Math.round(l.getBoundingClientRect().height), built: l.querySelectorAll(".mod-row").length };
    });
  const scroll = (to: number) =>
    page.evaluate(async (to) => {
      const c = document.querySelector(".content")!;
      c.scrollTop = to * (c.scrollHeight - c.clientHeight);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }, to);
  console.log("at the top:", await list());
  for (let k = 1; k <= 40; k++) await scroll(k / 40);
  console.log("after scrolling through:", await list());
  await scroll(0.5);
  await page.screenshot({ path: join(out, "page-mods-200-middle.png") });
  console.log("screenshots in", out);
} finally {
  await L.stop();
}
