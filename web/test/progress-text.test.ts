import assert from "node:assert/strict";
import { test } from "node:test";
import { progressNumbers, progressTitle } from "../src/ui/progress";
import type { Progress } from "../src/types";

const P = (p: Partial<Progress>): Progress => ({ done: 0, total: 0, canStop: false, ...p });

test("the strip's title says what is happening", () => {
  const cases: [Partial<Progress>, string][] = [
    [{ phase: "download", item: "Demo HUD" }, "Downloading Demo HUD"],
    [{ phase: "unpack", item: "Demo HUD" }, "Unpacking Demo HUD"],
    [{ phase: "apply", item: "Demo HUD" }, "Putting the files in the game"],
    [{ phase: "other", busy: "Installing demo" }, "Installing demo"],
  ];
  for (const [p, want] of cases) assert.equal(progressTitle(P(p)), want);
});

test("the strip's numbers: done of total, speed and time left; none while applying", () => {
  const MB = 1024 * 1024;
  const cases: [Partial<Progress>, number | null, string][] = [
    [{ phase: "download", done: 3 * MB, total: 12 * MB }, null, "3.0 MB of 12.0 MB"],
    [{ phase: "download", done: 3 * MB, total: 0 }, null, "3.0 MB"],
    [{ phase: "download", done: 3 * MB, total: 0 }, 2 * MB, "3.0 MB · 2.0 MB/s"],
    [{ phase: "download", done: 2 * MB, total: 12 * MB }, 2 * MB, "2.0 MB of 12.0 MB · 2.0 MB/s · under a minute left"],
    [{ phase: "unpack", done: 1024, total: 2048 }, null, "1 KB of 2 KB"],
    [{ phase: "download", done: 1024, total: 2048 }, 0, "1 KB of 2 KB"],
    [{ phase: "apply", done: 0, total: 0 }, 100, ""],
  ];
  for (const [p, bps, want] of cases) assert.equal(progressNumbers(P(p), bps), want);
});
