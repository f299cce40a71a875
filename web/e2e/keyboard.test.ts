// Menus, dialogs and questions without a mouse, and a question silenced
// with "Don't ask again" until Settings asks again.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { fixtures, openPage, startLoader, toastText, waitUntil } from "./harness";

const focusedText = (page: import("playwright-core").Page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");

test("menus and dialogs work from the keyboard, and focus stays in the dialog", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L, "#mods");
  await page.locator("input[type=file]").setInputFiles([join(fixtures, "vpk/steamdb_test_single.vpk"), join(fixtures, "vpk/fall_2025_rewardfx.vpk")]);
  await toastText(page, "2 mods added").waitFor();

  // The row's menu opens on Enter with its first item focused; arrows move
  // and wrap past disabled items; Escape closes it and gives focus back.
  const more = page.getByRole("button", { name: "More for fall_2025_rewardfx" });
  await more.focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menu").waitFor();
  assert.equal(await focusedText(page), "Move to the top");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focusedText(page), "Move up");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focusedText(page), "Remove", "the moves down are disabled for the last mod");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focusedText(page), "Move to the top");
  await page.keyboard.press("Enter");
  await waitUntil("the move", async () => (await L.status()).mods[0].name === "fall_2025_rewardfx");

  await more.focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menu").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("menu").waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "More for fall_2025_rewardfx");

  // The remove question: Tab goes round inside it, Escape cancels.
  await page.keyboard.press("Enter");
  await page.getByRole("menuitem", { name: "Remove" }).focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press("Tab");
    assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), `focus left the dialog after ${i + 1} Tab presses`);
  }
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal((await L.status()).mods.length, 2);
  assert.deepEqual(L.pageErrors, []);
});

test("a question silenced with \"Don't ask again\" runs at once until Settings asks again", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L, "#mods");
  await page.locator("input[type=file]").setInputFiles([join(fixtures, "vpk/steamdb_test_single.vpk"), join(fixtures, "vpk/fall_2025_rewardfx.vpk"), join(fixtures, "vpk/deadlock_citadel_turkish_pak01_dir.vpk")]);
  await toastText(page, "3 mods added").waitFor();

  const remove = async (name: string) => {
    await page.getByRole("button", { name: "More for " + name }).click();
    await page.getByRole("menuitem", { name: "Remove" }).click();
  };
  await remove("steamdb_test_single");
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("checkbox", { name: "Don't ask again" }).check();
  await dialog.getByRole("button", { name: "Remove" }).click();
  await waitUntil("the setting", async () => (await L.status()).settings.dontAsk?.remove === true);

  await remove("fall_2025_rewardfx");
  await waitUntil("the removal without a question", async () => (await L.status()).mods.length === 1);
  assert.equal(await dialog.count(), 0);

  await page.getByRole("tab", { name: "Settings" }).click();
  await page.getByText("1 question you chose not to be asked again").waitFor();
  await page.getByRole("button", { name: "Ask me again" }).click();
  await page.getByRole("button", { name: "Ask me again" }).and(page.locator(":disabled")).waitFor();
  await page.getByRole("tab", { name: "Mods" }).click();
  await remove("deadlock_citadel_turkish_pak01");
  await dialog.getByText("Remove deadlock_citadel_turkish_pak01?").waitFor();
});
