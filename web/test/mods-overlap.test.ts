import assert from "node:assert/strict";
import { test } from "node:test";
import { overlapChip, someNames } from "../src/tabs/mods/describe";
import type { SharedFiles } from "../src/types";

test("names past two are counted", () => {
  const cases: [string[], string][] = [
    [["A"], "A"],
    [["A", "B"], "A and B"],
    [["A", "B", "C"], "A, B and 1 more"],
    [["A", "B", "C", "D"], "A, B and 2 more"],
  ];
  for (const [names, want] of cases) assert.equal(someNames(names), want);
});

test("the overlap chips say how many files and whose, the tooltip which once they are known", () => {
  const nameOf = (id: string) => ({ hud: "Clean HUD", snd: "Big Sounds", x: "X" })[id] ?? id;
  const one = [{ id: "hud", files: 1 }];
  const many = [
    { id: "hud", files: 5 },
    { id: "snd", files: 2 },
    { id: "x", files: 1 },
  ];
  const shared = {
    hud: { files: 5, paths: ["a/1", "a/2", "a/3"] },
    snd: { files: 2, paths: ["s/1", "s/2"] },
  };
  const cases: [Parameters<typeof overlapChip>[0], typeof one, Record<string, SharedFiles>, string, string][] = [
    ["hiddenBy", one, {}, "1 file hidden by Clean HUD", "The game takes 1 file from Clean HUD, higher in the list."],
    [
      "hiddenBy",
      one,
      { hud: { files: 1, paths: ["panorama/layout/hud.vxml_c"] } },
      "1 file hidden by Clean HUD",
      "The game takes 1 file from Clean HUD, higher in the list:\npanorama/layout/hud.vxml_c",
    ],
    ["overrides", one, {}, "Overrides 1 file of Clean HUD", "The game takes 1 file from this mod, not from Clean HUD."],
    [
      "overrides",
      many,
      shared,
      "Overrides 8 files of Clean HUD, Big Sounds and 1 more",
      "The game takes 5 files from this mod, not from Clean HUD:\na/1\na/2\na/3\n…and 2 more\n\n" +
        "The game takes 2 files from this mod, not from Big Sounds:\ns/1\ns/2\n\n" +
        "The game takes 1 file from this mod, not from X.",
    ],
  ];
  for (const [kind, list, known, label, tip] of cases) assert.deepEqual(overlapChip(kind, list, nameOf, known), { label, tip });
});
