// Repositories: the Settings card with its add and key dialogs, and the
// Browse tab's repository sources with their empty and error states, against
// a paid repository (a small server here that wants a bearer key). The key
// is then looked for everywhere the loader could have put it.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { test } from "node:test";
import { chromiumOnly, fixtures, openPage, repo as repoDir, sha256, startLoader, toastText, waitUntil } from "./harness";

const key = "pk-live-3c9d71f0e2a4";
const wrong = "pk-wrong-000000b7";
const vpk = readFileSync(join(fixtures, "vpk/deadlock_citadel_turkish_pak01_dir.vpk"));

interface Paid {
  server: Server;
  base: string;
  down: boolean; // answers 503 while set
  empty: boolean; // lists no mods while set
  auth: string[]; // the Authorization headers seen
}

async function paidRepository(): Promise<Paid> {
  const p: Paid = { server: createServer(), base: "", down: false, empty: false, auth: [] };
  p.server.on("request", (req, res) => {
    p.auth.push(String(req.headers.authorization ?? ""));
    if (req.headers.authorization !== "Bearer " + key) {
      res.writeHead(req.headers.authorization ? 403 : 401).end();
      return;
    }
    if (p.down) {
      res.writeHead(503).end();
      return;
    }
    if (req.url === "/files/hud.vpk") {
      res.writeHead(200, { "Content-Type": "application/octet-stream" }).end(vpk);
      return;
    }
    const mods = p.empty
      ? []
      : [{ id: "hud", name: "Paid HUD", version: "1.0", description: "A HUD for supporters\nmore", url: p.base + "/files/hud.vpk", sha256: sha256(vpk), size: vpk.length, tags: ["HUD"] }];
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ format: 1, name: "Paid Mods", description: "HUDs for supporters", homepage: "https://example.com/paid", mods }));
  });
  await new Promise<void>((r) => p.server.listen(0, "127.0.0.1", r));
  p.base = `http://127.0.0.1:${(p.server.address() as AddressInfo).port}`;
  return p;
}

test("a paid repository is checked, added, keyed, browsed, installed from and removed; its key stays secret", async (t) => {
  if (chromiumOnly(t, "it reads every answer the page gets and watches its requests, to prove the key never reaches it")) return;
  const paid = await paidRepository();
  const L = await startLoader();
  t.after(async () => {
    try {
      await L.stop();
    } finally {
      paid.server.close();
    }
  });
  const answers: string[] = [];
  L.page.on("response", async (r) => {
    if (new URL(r.url()).pathname.startsWith("/api/")) answers.push(await r.text().catch(() => ""));
  });
  const shots = join(repoDir, "build/shots");
  mkdirSync(shots, { recursive: true });
  const page = await openPage(L, "#settings");
  const card = page.locator('[data-card="repositories"]');
  const row = (name: string) => card.locator(".repo-row", { hasText: name });
  await row("Tovrik").getByText("Built in").waitFor();

  // Without a key the check says one is needed; with it, what the repository offers.
  await card.getByRole("button", { name: "Add repository" }).click();
  const dialog = page.locator(".dialog");
  await dialog.getByRole("textbox", { name: "Repository address" }).fill(paid.base + "/repo.json");
  await dialog.getByRole("button", { name: "Check" }).click();
  await dialog.getByText("this repository needs a key").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Add repository" }).isDisabled(), true);
  await dialog.getByLabel("Key").fill(key);
  await dialog.getByRole("button", { name: "Check" }).click();
  await dialog.getByText("HUDs for supporters").waitFor();
  await dialog.getByText("1 mod").waitFor();
  await page.screenshot({ path: join(shots, "repos-add-dialog.png") });
  // Its home page opens in the browser, once.
  const opened: string[] = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/open-external")) opened.push(JSON.parse(r.postData() ?? "{}").url);
  });
  await dialog.getByRole("link", { name: "https://example.com/paid" }).click();
  await waitUntil("the home page opened", () => opened.length > 0);
  await dialog.getByText("HUDs for supporters").click();
  assert.deepEqual(opened, ["https://example.com/paid"]);
  // Adding is only for the exact address and key last checked.
  await dialog.getByLabel("Key").fill(key + "x");
  assert.equal(await dialog.getByRole("button", { name: "Add repository" }).isDisabled(), true);
  await dialog.getByLabel("Key").fill(key);
  await dialog.getByRole("button", { name: "Check" }).click();
  await waitUntil("the add button", async () => !(await dialog.getByRole("button", { name: "Add repository" }).isDisabled()));
  await dialog.getByRole("button", { name: "Add repository" }).click();
  await toastText(page, "Added Paid Mods").waitFor();
  const paidRow = row("Paid Mods");
  await paidRow.getByText("Working", { exact: true }).waitFor();
  await paidRow.getByText("Key •••• e2a4").waitFor();
  await page.screenshot({ path: join(shots, "repos-card.png") });

  // A wrong key: the row and the Browse source say so.
  await paidRow.getByRole("button", { name: "Change" }).click();
  await page.locator(".dialog").getByText("only sent to 127.0.0.1").waitFor();
  await page.locator(".dialog").getByLabel("Key").fill(wrong);
  await page.locator(".dialog").getByRole("button", { name: "Save key" }).click();
  await paidRow.getByText("Key not accepted", { exact: true }).waitFor();
  await paidRow.getByText("Key •••• 00b7").waitFor();
  await page.getByRole("tab", { name: "Browse" }).click();
  await page.locator(".br-src", { hasText: "Paid Mods" }).click();
  await page.getByText("Check the key for this repository in Settings > Repositories.").waitFor();
  await page.getByRole("button", { name: "Repository settings" }).waitFor();

  // The right key again: the mod shows with where it is from, and installs.
  await page.getByRole("tab", { name: "Settings" }).click();
  await paidRow.getByRole("button", { name: "Change" }).click();
  await page.locator(".dialog").getByLabel("Key").fill(key);
  await page.locator(".dialog").getByRole("button", { name: "Save key" }).click();
  await paidRow.getByText("Working", { exact: true }).waitFor();
  await page.getByRole("tab", { name: "Browse" }).click();
  const tile = page.locator(".br-tile", { hasText: "Paid HUD" });
  await tile.getByText("from Paid Mods").waitFor();
  await tile.getByRole("button", { name: "Install" }).click();
  await toastText(page, "Paid HUD 1.0 installed from Paid Mods").waitFor();
  await page.screenshot({ path: join(shots, "repos-browse.png") });

  // Unreachable keeps the mods in view; an empty list says so.
  paid.down = true;
  await L.api("repos/refresh", {});
  await page.getByRole("tab", { name: "Settings" }).click();
  await paidRow.getByText("Can't reach it", { exact: true }).waitFor();
  await paidRow.getByText("the server answered HTTP 503").waitFor();
  await page.getByRole("tab", { name: "Browse" }).click();
  await tile.waitFor();
  paid.down = false;
  paid.empty = true;
  await L.api("repos/refresh", {});
  await page.getByText("Paid Mods doesn't list any mods for you.").waitFor();
  await page.getByText("No mods here yet").waitFor();

  // Removed: the installed mod stays.
  await page.getByRole("tab", { name: "Settings" }).click();
  await paidRow.getByRole("button", { name: "Remove Paid Mods" }).click();
  await page.locator(".dialog").getByText("Mods you installed from it stay, but they won't get updates.").waitFor();
  await page.locator(".dialog").getByRole("button", { name: "Remove" }).click();
  await paidRow.waitFor({ state: "detached" });
  const S = await L.status();
  assert.equal(S.repos.length, 1);
  assert.ok(S.mods.some((m: any) => m.name === "Paid HUD"));

  // The key went only to its own server, and stayed out of everything else.
  assert.ok(paid.auth.includes("Bearer " + key));
  const places: [string, string][] = [
    ["state.json", readFileSync(join(L.data, "state.json"), "utf8")],
    ["loader.log", readFileSync(join(L.data, "loader.log"), "utf8")],
    ["standard error", L.stderr],
    ...answers.map((a): [string, string] => ["answer", a]),
  ];
  for (const [where, text] of places) {
    for (const k of [key, wrong]) assert.ok(!text.includes(k.slice(0, -4)), `${where} holds a key: ${text.slice(0, 400)}`);
  }
  assert.deepEqual(L.pageErrors, []);
});
