import assert from "node:assert/strict";
import { test } from "node:test";
import { checkReport, newVersion } from "../src/ui/check";
import type { CheckResult, ModView } from "../src/types";

const result = (mods: string[], loader?: string): CheckResult => ({ current: "0.11.0", loader, mods, installed: [], waiting: false });

test("a whole check's report counts the mod updates and offers Update all", () => {
  const cases: [string[], string | undefined, ReturnType<typeof checkReport>][] = [
    [[], undefined, { kind: "success", text: "Everything is up to date", updateAll: false }],
    [["Clean HUD 2.2"], undefined, { kind: "info", text: "1 mod update ready: Clean HUD 2.2", updateAll: true }],
    [["A 2", "B (b.vpk)"], undefined, { kind: "info", text: "2 mod updates ready: A 2, B (b.vpk)", updateAll: true }],
    // A newer loader is asked about on its own: never "up to date".
    [[], "0.12.0", null],
    [["A 2"], "0.12.0", { kind: "info", text: "1 mod update ready: A 2", updateAll: true }],
  ];
  for (const [mods, loader, want] of cases) assert.deepEqual(checkReport(result(mods, loader)), want);
});

test("one mod's update names the new version without the mod's name", () => {
  const m = { name: "Clean HUD" } as ModView;
  const cases: [string, string][] = [
    ["Clean HUD 2.2", "2.2"],
    ["Clean HUD (hud-v3.zip)", "hud-v3.zip"],
    ["Other 1.0", "Other 1.0"],
  ];
  for (const [label, want] of cases) assert.equal(newVersion(m, label), want);
});
