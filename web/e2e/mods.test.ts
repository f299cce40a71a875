// Adding files and managing the list on the Mods tab, with the game's
// addons folder following every change.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import type { Page } from "playwright-core";
import { fixtures, openPage, startLoader, toastText, waitUntil, type Loader } from "./harness";

const vpk = (name: string) => join(fixtures, "vpk", name);
const paks = (L: Loader) => readdirSync(L.addons).filter((f) => /^pak\d\d_dir\.vpk$/.test(f)).sort();
const names = async (L: Loader) => ((await L.status()).mods as { name: string }[]).map((m) => m.name);
const row = (page: Page, name: string) => page.locator(".mod-row", { hasText: name });

// Drops files on the element the selector names, as a file manager would.
async function dropFiles(page: Page, selector: string, files: { name: string; path: string }[]): Promise<boolean> {
  const payload = files.map((f) => ({ name: f.name, bytes: [...readFileSync(f.path)] }));
  return page.evaluate(
    ({ selector, payload }) => {
      const dt = new DataTransfer();
      for (const f of payload) dt.items.add(new File([new Uint8Array(f.bytes)], f.name));
      const target = document.querySelector(selector)!;
      target.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
      const drop = new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
      target.dispatchEvent(drop);
      return drop.defaultPrevented;
    },
    { selector, payload },
  );
}

test("files come in through the picker and by dropping them on the drop area, not elsewhere", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L, "#mods");
  await page.getByRole("tab", { name: "Mods" }).click();
  await page.getByText("No mods yet").waitFor();

  await page.locator('input[type=file]').setInputFiles(vpk("steamdb_test_single.vpk"));
  await toastText(page, "1 mod added").click(); // a click dismisses it
  await row(page, "steamdb_test_single").waitFor();
  assert.deepEqual(paks(L), ["pak01_dir.vpk"]);

  // A drop outside the drop area is refused (the web view must not open the
  // file) and adds nothing.
  assert.equal(await dropFiles(page, ".titlebar", [{ name: "elsewhere.vpk", path: vpk("fall_2025_rewardfx.vpk") }]), true);
  assert.equal(await dropFiles(page, ".drop-area", [{ name: "fall_2025_rewardfx.vpk", path: vpk("fall_2025_rewardfx.vpk") }]), true);
  await toastText(page, "1 mod added").waitFor();
  await row(page, "fall_2025_rewardfx").waitFor();
  assert.deepEqual(await names(L), ["steamdb_test_single", "fall_2025_rewardfx"]);
  assert.deepEqual(paks(L), ["pak01_dir.vpk", "pak02_dir.vpk"]);
  assert.equal(await page.locator(".tab-count").textContent(), "2");
  assert.deepEqual(L.pageErrors, []);
});

test("a mod is switched off, dragged to the top and removed after the question", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L, "#mods");
  await page.getByRole("tab", { name: "Mods" }).click();
  await page.locator('input[type=file]').setInputFiles([vpk("steamdb_test_single.vpk"), vpk("fall_2025_rewardfx.vpk"), vpk("deadlock_citadel_turkish_pak01_dir.vpk")]);
  await toastText(page, "3 mods added").waitFor();
  await page.getByText("Mods higher up win when two change the same thing. Drag to reorder.").waitFor();
  assert.deepEqual(paks(L), ["pak01_dir.vpk", "pak02_dir.vpk", "pak03_dir.vpk"]);

  // Off: its file leaves the game.
  await page.getByRole("switch", { name: "Turn off fall_2025_rewardfx" }).click();
  await waitUntil("the mod to be off", async () => !(await L.status()).mods[1].enabled);
  await waitUntil("its pak to go", () => paks(L).length === 2);
  await page.getByRole("switch", { name: "Turn on fall_2025_rewardfx" }).waitFor();

  // Dragged onto the first row, the last mod goes first.
  await row(page, "deadlock_citadel_turkish_pak01").dragTo(row(page, "steamdb_test_single"));
  await waitUntil("the new order", async () => (await names(L))[0] === "deadlock_citadel_turkish_pak01");
  assert.deepEqual(await names(L), ["deadlock_citadel_turkish_pak01", "steamdb_test_single", "fall_2025_rewardfx"]);
  await waitUntil("the list to follow", async () => (await page.locator(".mod-name").first().textContent()) === "deadlock_citadel_turkish_pak01");

  // Removing asks first; cancelling keeps it.
  await page.getByRole("button", { name: "More for steamdb_test_single" }).click();
  await page.getByRole("menuitem", { name: "Remove" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Remove steamdb_test_single?").waitFor();
  await dialog.getByText("It's taken out of the game and deleted from the loader.").waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal((await names(L)).length, 3);
  await page.getByRole("button", { name: "More for steamdb_test_single" }).click();
  await page.getByRole("menuitem", { name: "Remove" }).click();
  await dialog.getByRole("button", { name: "Remove" }).click();
  await row(page, "steamdb_test_single").waitFor({ state: "detached" });
  assert.deepEqual(await names(L), ["deadlock_citadel_turkish_pak01", "fall_2025_rewardfx"]);
  await waitUntil("the game to keep only the mod that is on", () => paks(L).length === 1);
  assert.deepEqual(L.pageErrors, []);
});

test("ticked mods are removed together after a question that lists them", async (t) => {
  const L = await startLoader();
  t.after(() => L.stop());
  const page = await openPage(L, "#mods");
  await page.getByRole("tab", { name: "Mods" }).click();
  await page.locator('input[type=file]').setInputFiles([vpk("steamdb_test_single.vpk"), vpk("fall_2025_rewardfx.vpk")]);
  await toastText(page, "2 mods added").waitFor();
  await page.getByRole("button", { name: "Select all" }).click();
  await page.getByText("2 selected").waitFor();
  await page.getByRole("toolbar", { name: "Selected mods" }).getByRole("button", { name: "Remove" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Remove 2 mods?").waitFor();
  assert.equal(await dialog.locator(".ask-text").textContent(), "steamdb_test_single\nfall_2025_rewardfx");
  await dialog.getByRole("button", { name: "Remove" }).click();
  await page.getByText("No mods yet").waitFor();
  await waitUntil("the game's paks to go", () => paks(L).length === 0);
});
