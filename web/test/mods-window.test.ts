import assert from "node:assert/strict";
import { test } from "node:test";
import { slots } from "../src/tabs/mods/window";

test("a long list builds the rows in view and a margin, the rest stand as gaps of their height", () => {
  const ten = Array(10).fill(50);
  const cases: [string, number[], { top: number; bottom: number }, number, number[], string][] = [
    ["top of the list", ten, { top: 0, bottom: 100 }, 50, [], "0 1 2 gap350"],
    ["middle", ten, { top: 200, bottom: 300 }, 0, [], "gap200 4 5 gap200"],
    ["a row only touching the view edge stays out", ten, { top: 200, bottom: 250 }, 0, [], "gap200 4 gap250"],
    ["bottom", ten, { top: 420, bottom: 600 }, 0, [], "gap400 8 9"],
    ["a pinned row far away", ten, { top: 0, bottom: 100 }, 0, [7], "0 1 gap250 7 gap100"],
    ["pinned rows outside the list are ignored", ten, { top: 0, bottom: 100 }, 0, [-1, 10], "0 1 gap400"],
    ["rows of different heights", [10, 200, 10, 10], { top: 215, bottom: 240 }, 0, [], "gap210 2 3"],
    ["a view bigger than the list builds every row", [30, 30], { top: 0, bottom: 1000 }, 100, [], "0 1"],
    ["an empty list", [], { top: 0, bottom: 100 }, 10, [], ""],
  ];
  for (const [what, heights, view, margin, pinned, want] of cases) {
    const got = slots(heights, view, margin, pinned)
      .map((s) => ("row" in s ? String(s.row) : "gap" + s.gap))
      .join(" ");
    assert.equal(got, want, what);
  }
});

test("the gaps and rows always add up to the whole list's height", () => {
  const heights = Array.from({ length: 200 }, (_, i) => 40 + ((i * 7) % 30));
  const total = heights.reduce((a, b) => a + b, 0);
  for (const top of [0, 1234, 5000, total - 100]) {
    const got = slots(heights, { top, bottom: top + 700 }, 300, [3, 150]);
    const sum = got.reduce((a, s) => a + ("row" in s ? heights[s.row]! : s.gap), 0);
    assert.equal(sum, total, `view at ${top}`);
  }
});
