// Two mods that carry the same game files: the row says which one the game
// uses, and the hidden one's menu moves it above its rival.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import type { Page } from "playwright-core";
import { fixtures, openPage, startLoader, toastText, waitUntil } from "./harness";

// The row of the mod with this name (other rows' chips name it too).
const row = (page: Page, name: string) =>
  page.locator(".mod-row", { has: page.locator(".mod-name", { hasText: new RegExp(`^${name}$`) }) });

test("a hidden mod shows who hides its files and moves above it from its menu", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L, "#mods");
  await page.getByRole("tab", { name: "Mods" }).click();
  // One VPK under two names: every file of the lower one is hidden.
  const bytes = readFileSync(join(fixtures, "vpk", "fall_2025_rewardfx.vpk"));
  await page.locator("input[type=file]").setInputFiles([
    { name: "glow.vpk", mimeType: "application/octet-stream", buffer: bytes },
    { name: "sparks.vpk", mimeType: "application/octet-stream", buffer: bytes },
  ]);
  await toastText(page, "2 mods added").click();

  const hidden = row(page, "sparks").locator(".overlap.warn");
  await hidden.getByText("12 files hidden by glow").waitFor();
  assert.equal(await hidden.getAttribute("title"), "The game takes 12 files from glow, higher in the list.");
  // The files themselves are asked for once the pointer is on the chip.
  await hidden.hover();
  const tip = await waitUntil("the shared files in the tooltip", async () => {
    const t = (await hidden.getAttribute("title")) ?? "";
    return t.includes("\n") ? t : null;
  });
  assert.match(tip, /^The game takes 12 files from glow, higher in the list:\nmaps\/scenes\/fall_2025_rewardfx\.gnv\n/);
  assert.match(tip, /…and 9 more$/);
  if (process.env.TOV_SHOTS) await row(page, "sparks").screenshot({ path: join(process.env.TOV_SHOTS, "overlaps-row.png") });
  await row(page, "glow").locator(".overlap").getByText("Overrides 12 files of sparks").waitFor();

  await page.getByRole("button", { name: "More for sparks" }).click();
  await page.getByRole("menuitem", { name: "Move above glow" }).click();
  await waitUntil("the new order", async () => (await L.status()).mods[0].name === "sparks");
  await row(page, "sparks").locator(".overlap").getByText("Overrides 12 files of glow").waitFor();
  await row(page, "glow").locator(".overlap").getByText("12 files hidden by sparks").waitFor();
  await page.getByRole("button", { name: "More for glow" }).click();
  await page.getByRole("menuitem", { name: "Move above sparks" }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "More for sparks" }).click();
  assert.equal(await page.getByRole("menuitem", { name: /^Move above/ }).count(), 0, "the winner has nothing to move above");
  assert.deepEqual(L.pageErrors, []);
});
