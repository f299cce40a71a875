import { test } from "node:test";
import assert from "node:assert/strict";
import { categoryId, gbKind, tagKind, tagTarget, tagTooltip, type Category } from "../src/tags";

test("tag kinds", () => {
  const rows: [string, string][] = [
    ["HUD", "hud"], ["Editor", "hud"], ["Layouts", "hud"],
    ["Theme", "theme"], ["Add-on", "theme"],
    ["Video", "video"], ["Settings", "video"],
    ["Social", "social"], ["Steam", "social"],
    ["Menus", "menus"], ["New players", "menus"],
    ["Accessibility", "access"],
    ["Tool", "tool"], ["Auto-update", "tool"],
    ["Retired", "retired"],
    ["hud", "hud"],
    ["Something else", "other"],
  ];
  for (const [tag, want] of rows) assert.equal(tagKind(tag), want, tag);
});

const tree: Category[] = [
  { id: 1, name: "Skins", count: 10, children: [{ id: 11, name: "Heroes", count: 7 }] },
  { id: 2, name: "HUD", count: 4 },
  { id: 3, name: "Quality of Life/Fixes", count: 2 },
];

test("GameBanana categories in tag colours", () => {
  const rows: [string, string, Category[] | undefined, string][] = [
    ["Anything", "Sound", undefined, "social"],
    ["HUD", "Mod", undefined, "hud"],
    ["Skins / Heroes", "Mod", undefined, "theme"],
    ["Model Replacement", "Mod", undefined, "theme"],
    ["Gameplay Modifications", "Mod", undefined, "tool"],
    ["Quality of Life/Fixes", "Mod", undefined, "tool"],
    ["Heroes", "Mod", tree, "theme"], // the parent from the tree
    ["Heroes", "Mod", undefined, "retired"],
    ["Maps", "Mod", undefined, "retired"],
    ["", "Mod", undefined, "retired"],
  ];
  for (const [cat, model, t, want] of rows) assert.equal(gbKind(cat, model, t), want, `${model} ${cat}`);
});

test("tags lead to similar mods", () => {
  const rows: [string, unknown, string][] = [
    ["HUD", { kind: "gb", model: "Mod", category: "HUD" }, "Find more HUD mods"],
    ["Layouts", { kind: "gb", model: "Mod", category: "HUD" }, "Find more Layouts mods"],
    ["Add-on", { kind: "gb", model: "Mod", category: "Skins" }, "Find more Add-on mods"],
    ["Steam", { kind: "gb", model: "Sound", category: null }, "Find more Steam sounds"],
    ["New players", { kind: "gb", model: "Mod", category: "Quality of Life/Fixes" }, "Find more New players mods"],
    ["Auto-update", { kind: "gb", model: "Mod", category: "Quality of Life/Fixes" }, "Find more Auto-update mods"],
    ["Accessibility", { kind: "own", tag: "Accessibility" }, "Show our Accessibility mods"],
    ["Retired", { kind: "own", tag: "Retired" }, "Show our Retired mods"],
  ];
  for (const [tag, want, tip] of rows) {
    assert.deepEqual(tagTarget(tag), want, tag);
    assert.equal(tagTooltip(tag), tip);
  }
});

test("category lookup by name", () => {
  assert.equal(categoryId(tree, "skins"), 1);
  assert.equal(categoryId(tree, "HEROES"), 11);
  assert.equal(categoryId(tree, "Quality of Life/Fixes"), 3);
  assert.equal(categoryId(tree, "Maps"), 0);
  assert.equal(categoryId(tree, null), 0);
  assert.equal(categoryId([], "HUD"), 0);
});
