import { test } from "node:test";
import assert from "node:assert/strict";
import { browsePath, effectiveSource } from "../src/tabs/browse/state";

test("the source shown when the chosen one is gone", () => {
  const tovrik = { id: "tovrik", builtin: true, enabled: true };
  const extra = { id: "example.org", builtin: false, enabled: true };
  const rows: [string, (typeof tovrik)[], string][] = [
    ["Tovrik", [tovrik, extra], "Tovrik"],
    ["repo:example.org", [tovrik, extra], "repo:example.org"],
    ["repo:gone", [tovrik, extra], "Tovrik"],
    ["repo:example.org", [tovrik, { ...extra, enabled: false }], "Tovrik"],
    ["Tovrik", [{ ...tovrik, enabled: false }, extra], "repo:example.org"],
    ["Tovrik", [{ ...tovrik, enabled: false }], "Mod"],
    ["Tovrik", [], "Mod"],
    ["Sound", [tovrik], "Sound"],
  ];
  for (const [chosen, repos, want] of rows) assert.equal(effectiveSource(chosen, repos), want, chosen);
});

test("a search goes instead of the category", () => {
  assert.equal(browsePath("Mod", "liked", 5, "", 1), "browse?model=Mod&sort=liked&page=1&cat=5");
  assert.equal(browsePath("Sound", "newest", 5, "a b&c", 2), "browse?model=Sound&sort=newest&page=2&q=a+b%26c");
});
