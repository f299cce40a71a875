import assert from "node:assert/strict";
import { test } from "node:test";
import { SpeedMeter, timeLeft } from "../src/speed";

test("speed is the average over the last 6 s once the samples span more than 0.9 s", () => {
  const cases: { name: string; samples: [string, number, number][]; want: number | null }[] = [
    { name: "one sample", samples: [["a", 0, 0]], want: null },
    { name: "0.9 s is too short", samples: [["a", 0, 0], ["a", 900, 900]], want: null },
    { name: "just over 0.9 s", samples: [["a", 0, 0], ["a", 1000, 2000]], want: 2000 },
    {
      name: "older than 6 s drops out",
      samples: [["a", 0, 0], ["a", 1000, 100_000], ["a", 3000, 104_000], ["a", 7500, 113_000]],
      want: 2000, // (113000 - 104000) / 4.5 s: the samples at 0 and 1 s are too old
    },
    {
      name: "the two newest stay however old",
      samples: [["a", 0, 0], ["a", 20_000, 40_000]],
      want: 2000,
    },
    { name: "a new phase starts afresh", samples: [["a", 0, 0], ["a", 2000, 9000], ["b", 2500, 100]], want: null },
    { name: "bytes going back start afresh", samples: [["a", 0, 0], ["a", 2000, 9000], ["a", 2500, 100]], want: null },
  ];
  for (const c of cases) {
    const m = new SpeedMeter();
    for (const [key, t, done] of c.samples) m.add(key, t, done);
    assert.equal(m.speed(), c.want, c.name);
  }
});

test("time left", () => {
  const cases: [number, number, number | null, string | null][] = [
    [0, 1000, null, null],
    [0, 0, 100, null],
    [0, 1000, 0, null],
    [0, 5900, 100, "under a minute left"],
    [0, 6000, 100, "about 1 min left"],
    [0, 8900, 100, "about 1 min left"],
    [0, 9000, 100, "about 2 min left"],
    [0, 359_900, 100, "about 60 min left"],
    [0, 360_000, 100, "about 1.0 h left"],
    [60_000, 600_000, 100, "about 1.5 h left"],
  ];
  for (const [done, total, bps, want] of cases) assert.equal(timeLeft(done, total, bps), want, `${done}/${total} at ${bps}`);
});
