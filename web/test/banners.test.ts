import assert from "node:assert/strict";
import { test } from "node:test";
import { banners } from "../src/ui/banners";
import type { Status } from "../src/types";

function status(over: Partial<Status>): Status {
  return {
    version: "0.11.0",
    game: { dir: "/g", buildId: "", clientVersion: "6405" },
    gameFound: true,
    gameRunning: false,
    gameinfoOk: true,
    gameinfo: { addons: true, missingWrite: null },
    modsOn: true,
    noModsRun: false,
    dmm: false,
    dmmLeftover: false,
    unknownPaks: [],
    unknownDetails: [],
    pendingApply: false,
    appliedOnce: true,
    settings: { autoUpdate: false, startWithWindows: false, keepGameinfo: true, showMature: false, queueAlert: false, alertFlash: false, alertNotify: false, alertPhone: false },
    queueLogMissing: false,
    condebug: false,
    runKey: false,
    mods: [],
    catalog: [],
    lastCheck: "0001-01-01T00:00:00Z",
    dataDir: "/d",
    log: null,
    ...over,
  };
}

const mod = (id: string, update?: string) => ({ id, source: "local", name: id, enabled: true, order: 1, files: [], installedAt: "", update });
const foreign = { name: "pak09_dir.vpk", size: 10, modified: "2026-01-01T00:00:00Z" };

test("banners come in their order, each when its state holds", () => {
  const cases: [string, Partial<Status>, string[]][] = [
    ["nothing to say", {}, []],
    [
      "everything at once",
      {
        gameFound: false,
        startFail: { time: "2026-01-01T00:00:00Z", corrupt: false, withoutMods: false, message: "x" },
        modsOn: false,
        gameRunning: true,
        unknownDetails: [foreign],
        unknownPaks: [foreign.name],
        dmm: true,
        loaderUpdate: "0.12.0",
        mods: [mod("a", "a 2.0")],
        lastErr: "boom",
      },
      ["no-game", "start-fail", "mods-off", "running", "foreign", "dmm", "loader-update", "mod-updates", "last-error"],
    ],
    [
      "a repair hides the failed start and mods off",
      { repair: { started: "", checking: true }, modsOn: false, startFail: { time: "", corrupt: true, withoutMods: false } },
      ["repair"],
    ],
    ["a run without mods is not 'running'", { noModsRun: true, gameRunning: true }, ["no-mods-run"]],
    ["only a leftover file", { dmmLeftover: true }, ["dmm-leftover"]],
    ["pending changes", { pendingApply: true, mods: [mod("a")] }, ["pending"]],
    ["pending before any mod or apply says nothing", { pendingApply: true, appliedOnce: false }, []],
    ["pending while the game runs waits", { pendingApply: true, gameRunning: true, mods: [mod("a")] }, ["running"]],
    ["pending behind foreign files waits", { pendingApply: true, mods: [mod("a")], unknownDetails: [foreign], unknownPaks: [foreign.name] }, ["foreign"]],
  ];
  for (const [name, over, want] of cases) {
    assert.deepEqual(
      banners(status(over)).map((b) => b.id),
      want,
      name,
    );
  }
});

test("the failed-start banner names what failed", () => {
  const title = (f: Partial<NonNullable<Status["startFail"]>>) =>
    banners(status({ startFail: { time: "", corrupt: false, withoutMods: false, ...f } }))[0]!.title;
  assert.equal(title({ message: "crash" }), "Deadlock didn't start");
  assert.equal(title({ withoutMods: true, message: "crash" }), "Deadlock didn't start, even without mods");
  assert.equal(title({ corrupt: true }), "Steam says Deadlock's files are damaged");
  assert.equal(title({ corrupt: true, message: "crash" }), "Deadlock didn't start");
});

test("counts in banner titles", () => {
  const two = [foreign, { ...foreign, name: "pak10_dir.vpk" }];
  assert.equal(banners(status({ unknownDetails: two, unknownPaks: two.map((f) => f.name) }))[0]!.title, "Found 2 mod files the loader didn't install");
  assert.equal(banners(status({ mods: [mod("a", "A 2"), mod("b", "B 3")] }))[0]!.title, "2 mod updates ready");
});
