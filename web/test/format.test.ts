import { test } from "node:test";
import assert from "node:assert/strict";
import { bigNumber, count, date, size, timeOfDay } from "../src/format";

test("counts with a noun", () => {
  const rows: [number, string, string | undefined, string][] = [
    [0, "mod", undefined, "0 mods"],
    [1, "mod", undefined, "1 mod"],
    [2, "mod", undefined, "2 mods"],
    [1, "copy", "copies", "1 copy"],
    [3, "copy", "copies", "3 copies"],
  ];
  for (const [n, noun, plural, want] of rows) assert.equal(count(n, noun, plural), want);
});

test("sizes", () => {
  const rows: [number, string][] = [
    [0, "1 KB"],
    [100, "1 KB"],
    [1536, "2 KB"],
    [1048576, "1024 KB"], // exactly 1 MiB is not above it
    [1048577, "1.0 MB"],
    [5 * 1048576 + 524288, "5.5 MB"],
    [1073741823, "1024.0 MB"],
    [1073741824, "1.00 GB"],
    [3.5 * 1073741824, "3.50 GB"],
  ];
  for (const [b, want] of rows) assert.equal(size(b), want, `size(${b})`);
});

test("large numbers", () => {
  const rows: [number | undefined, string][] = [
    [undefined, "0"],
    [0, "0"],
    [999, "999"],
    [1000, "1.0k"],
    [1550, "1.6k"],
    [9999, "10.0k"],
    [10000, "10k"],
    [45678, "46k"],
    [1_000_000, "1.0M"],
    [2_345_678, "2.3M"],
  ];
  for (const [n, want] of rows) assert.equal(bigNumber(n), want, `bigNumber(${n})`);
});

test("dates and times of day", () => {
  assert.equal(date(0), "");
  // Noon UTC keeps the same local day in every time zone from -11 to +11.
  const noon = Date.UTC(2024, 2, 5, 12) / 1000;
  assert.equal(date(noon), "5 Mar 2024");
  assert.equal(date(Date.UTC(2023, 8, 30, 12) / 1000), "30 Sep 2023");
  assert.equal(timeOfDay(new Date(2024, 0, 1, 9, 5)), "09:05");
  assert.equal(timeOfDay(new Date(2024, 0, 1, 23, 59)), "23:59");
});
