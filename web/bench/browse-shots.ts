// Screenshots of the Browse tab with realistic data: our catalog with an
// installed mod and one with an update, GameBanana's mods, and an item's
// details with two files.
//   web/bench/run.sh browse-shots <build>/src/tovloader [out dir]
import { join } from "node:path";
import { browseFakes, tile } from "../e2e/browse-setup";
import { openPage, routeStatus, startLoader, waitUntil } from "../e2e/harness";

const out = process.argv[2] ?? "/work/notes";
const L = await startLoader({ fakeArgs: browseFakes("catalog.json", "gb-items.json", false) });
try {
  const answers = [await L.api("catalog/refresh", {})];
  for (const id of ["clean-hud", "ember-theme"]) answers.push(await L.api("catalog/install", { id }));
  answers.push(await L.api("gamebanana/add", { model: "Mod", gbId: 510002, fileId: 0 }));
  for (const a of answers) if (!a.ok) throw new Error("setting up: " + JSON.stringify(a));
  // Ember Theme as if an older version were installed: its tile offers
  // the update.
  await routeStatus(L.page, (S) => {
    for (const list of [S.catalog, S.repos[0].mods]) {
      for (const m of list) if (m.id === "ember-theme") Object.assign(m, { installed: "1.3", update: true });
    }
    for (const m of S.mods) if (m.id === "ember-theme") m.version = "1.3";
    return S;
  });
  await L.page.setViewportSize({ width: 1200, height: 860 });
  const page = await openPage(L, "#browse");
  await page.getByRole("tab", { name: "Browse" }).click();
  await tile(page, "Clean HUD").getByText("Installed").waitFor();
  await page.screenshot({ path: join(out, "page-browse-catalog.png") });

  await page.getByRole("button", { name: "Mods", exact: true }).click();
  await tile(page, "Minimal Damage Numbers").getByText("Installed").waitFor();
  await page.screenshot({ path: join(out, "page-browse-gamebanana.png") });

  await tile(page, "Neon Haze").getByRole("button", { name: "Install" }).click();
  await waitUntil("both files", async () => (await page.locator(".br-file").count()) === 2);
  await page.screenshot({ path: join(out, "page-browse-details.png") });
  await page.keyboard.press("Escape");

  await page.getByRole("button", { name: "Tovrik" }).click();
  await tile(page, "Quiet Chat").getByRole("button", { name: "Details", exact: true }).click();
  await page.getByRole("dialog").getByText("Doesn't work together with").waitFor();
  await page.screenshot({ path: join(out, "page-browse-catalog-details.png") });
} finally {
  await L.stop();
}
