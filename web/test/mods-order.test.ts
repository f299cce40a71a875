import assert from "node:assert/strict";
import { test } from "node:test";
import { moveBefore, moveBy, removeList } from "../src/tabs/mods/describe";

test("dragging a mod puts it before the row it lands on, or last", () => {
  const ids = ["a", "b", "c", "d"];
  const cases: [string, string | null, string[]][] = [
    ["d", "a", ["d", "a", "b", "c"]],
    ["a", "c", ["b", "a", "c", "d"]],
    ["b", "b", ["a", "b", "c", "d"]],
    ["a", null, ["b", "c", "d", "a"]],
    ["c", "gone", ["a", "b", "d", "c"]],
  ];
  for (const [id, before, want] of cases) assert.deepEqual(moveBefore(ids, id, before), want, `${id} before ${before}`);
});

test("the menu moves a mod to the top, up, down or to the bottom", () => {
  const ids = ["a", "b", "c"];
  const cases: [string, "top" | "up" | "down" | "bottom", string[]][] = [
    ["c", "top", ["c", "a", "b"]],
    ["b", "up", ["b", "a", "c"]],
    ["a", "up", ["a", "b", "c"]],
    ["b", "down", ["a", "c", "b"]],
    ["c", "down", ["a", "b", "c"]],
    ["a", "bottom", ["b", "c", "a"]],
  ];
  for (const [id, how, want] of cases) assert.deepEqual(moveBy(ids, id, how), want, `${id} ${how}`);
});

test("removing several mods names at most ten", () => {
  const names = (n: number) => Array.from({ length: n }, (_, i) => "m" + (i + 1));
  assert.equal(removeList(names(2)), "m1\nm2");
  assert.equal(removeList(names(10)), names(10).join("\n"));
  assert.equal(removeList(names(11)), names(10).join("\n") + "\n…and 1 more.");
  assert.equal(removeList(names(25)), names(10).join("\n") + "\n…and 15 more.");
});
