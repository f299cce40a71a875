import { test } from "node:test";
import assert from "node:assert/strict";
import { gbLinkError, parseGameBananaLink, parseGBFragment } from "../src/gblink";

test("GameBanana links", () => {
  const rows: [string, { model: string; id: number } | null][] = [
    ["https://gamebanana.com/mods/123456", { model: "Mod", id: 123456 }],
    ["  https://gamebanana.com/mods/42  ", { model: "Mod", id: 42 }],
    ["https://GameBanana.com/MODS/42", { model: "Mod", id: 42 }],
    ["gamebanana.com/sounds/77", { model: "Sound", id: 77 }],
    ["https://gamebanana.com/sounds/download/77", { model: "Sound", id: 77 }],
    ["https://gamebanana.com/mods/download/9#FileInfo_1", { model: "Mod", id: 9 }],
    ["https://www.gamebanana.com/mods/5?x=1", { model: "Mod", id: 5 }],
    ["123456", { model: "Mod", id: 123456 }],
    ["0", null],
    ["-5", null],
    ["12a", null],
    ["https://gamebanana.com/tools/5", null],
    ["https://gamebanana.com/mods/", null],
    ["https://example.org/mods/5", null],
    ["https://gamebanana.com/mods/99999999999999999999", null],
    ["", null],
  ];
  for (const [text, want] of rows) assert.deepEqual(parseGameBananaLink(text), want, text);
});

test("the error names an example address", () => {
  assert.ok(gbLinkError.startsWith("That isn't a GameBanana mod link."));
  assert.ok(gbLinkError.includes("gamebanana.com/mods/123456"));
});

test("start-up fragments naming an item", () => {
  const rows: [string, { model: string; id: number } | null][] = [
    ["#gb/Mod/123", { model: "Mod", id: 123 }],
    ["#gb/Sound/7", { model: "Sound", id: 7 }],
    ["#gb/mod/123", null],
    ["#gb/Mod/0", null],
    ["#gb/Mod/12x", null],
    ["#browse", null],
    ["", null],
  ];
  for (const [hash, want] of rows) assert.deepEqual(parseGBFragment(hash), want, hash);
});
