// Screenshots of the Mods and Settings tabs with realistic data:
//   web/bench/run.sh shots <build>/src/tovloader [out dir]
import { join } from "node:path";
import { openPage, routeStatus, startLoader } from "../e2e/harness";
import { sampleStatus } from "./sample-status";

const out = process.argv[2] ?? "/work/notes";
const L = await startLoader();
try {
  const real = await L.status();
  real.log = [
    "2026/12/15 13:20:02 Tovrik Mod Loader 0.11.0 starting (background=false)",
    "2026/12/15 13:20:02 found Deadlock at /home/sam/.steam/steam/steamapps/common/Deadlock",
    "2026/12/15 13:20:02 UI at http://127.0.0.1:47621",
    "2026/12/15 13:20:04 catalog: 24 mods",
    "2026/12/15 13:21:40 installed Clean HUD 2.1",
    "2026/12/15 13:21:41 applied 7 VPK(s) to /home/sam/.steam/steam/steamapps/common/Deadlock/game/citadel/addons",
  ];
  const S = sampleStatus(real);
  await routeStatus(L.page, () => S);
  await L.page.setViewportSize({ width: 1200, height: 900 });
  const page = await openPage(L, "#mods");
  await page.locator(".mod-row").first().waitFor();
  await page.locator(".mod-row input[type=checkbox]:not(.switch)").nth(2).check();
  await page.locator(".mod-row input[type=checkbox]:not(.switch)").nth(3).check();
  await page.screenshot({ path: join(out, "page-mods.png") });

  // A download under way, a row's menu open and a question over the list.
  const MB = 1048576;
  let done = 4 * MB;
  await page.route("**/api/progress", (route) => {
    done += MB;
    route.fulfill({ json: { busy: "Installing Clean HUD", item: "Clean HUD 2.2", phase: "download", done, total: 18 * MB, canStop: true } });
  });
  await page.locator(".strip").getByText(/MB\/s/).waitFor();
  await page.getByRole("button", { name: "More for Wisket" }).click();
  await page.screenshot({ path: join(out, "page-menu-strip.png") });
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Put back FPS Boost" }).click();
  await page.getByRole("dialog").waitFor();
  await page.screenshot({ path: join(out, "page-question.png") });
  await page.keyboard.press("Escape");
  await page.unroute("**/api/progress");
  await page.setViewportSize({ width: 1200, height: 1500 });
  await page.getByRole("tab", { name: "Settings" }).click();
  await page.locator("details summary").click();
  await page.locator(".log").waitFor();
  await page.screenshot({ path: join(out, "page-settings.png") });
  console.log("screenshots in", out);
} finally {
  await L.stop();
}
