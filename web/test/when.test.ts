import assert from "node:assert/strict";
import { test } from "node:test";
import { DoubleClick } from "../src/ui/window";
import { isZeroTime, whenText } from "../src/ui/when";

test("times read as today, yesterday or a date", () => {
  const now = new Date(2026, 11, 15, 14, 0);
  const at = (d: number, h: number, m: number) => new Date(2026, 11, d, h, m).toISOString();
  assert.equal(whenText(at(15, 9, 5), now), "today 09:05");
  assert.equal(whenText(at(14, 23, 59), now), "yesterday 23:59");
  assert.equal(whenText(at(3, 8, 0), now), "3 Dec 2026 08:00");
  assert.equal(whenText("0001-01-01T00:00:00Z", now), "");
  assert.ok(isZeroTime("0001-01-01T00:00:00Z"));
  assert.ok(!isZeroTime(at(3, 8, 0)));
});

test("a second press within 450 ms and 6 px is a double click, once", () => {
  const cases: { presses: [number, number, number][]; want: boolean[] }[] = [
    { presses: [[0, 10, 10], [300, 12, 14]], want: [false, true] },
    { presses: [[0, 10, 10], [450, 10, 10]], want: [false, false] },
    { presses: [[0, 10, 10], [100, 16, 10]], want: [false, false] },
    { presses: [[0, 10, 10], [100, 10, 16]], want: [false, false] },
    // A third quick press starts a new pair instead of maximising again.
    { presses: [[0, 0, 0], [100, 0, 0], [200, 0, 0]], want: [false, true, false] },
  ];
  for (const c of cases) {
    const d = new DoubleClick();
    assert.deepEqual(
      c.presses.map(([t, x, y]) => d.press(t, x, y)),
      c.want,
    );
  }
});
