// The banners above the tabs, in a fixed order of importance. Each one is
// drawn from the status view alone; on Browse only the red ones show.
import type { ComponentChild } from "preact";
import { act } from "../api";
import { count } from "../format";
import { setTab, useStore } from "../store";
import type { Status } from "../types";
import { loaderUpdateBanners } from "./banners_selfupdate";
import { ForeignRow } from "./foreign";
import { playWithoutMods, repair, setModsOn, updateAll } from "./game";
import { whenText } from "./when";

export interface Banner {
  id: string;
  kind: "red" | "brass" | "info";
  title: string;
  lines?: ComponentChild[];
  buttons?: ComponentChild;
  rows?: ComponentChild;
}

function startFailBanner(S: Status): Banner | null {
  const f = S.startFail;
  if (!f || S.repair) return null;
  const title = f.withoutMods
    ? "Deadlock didn't start, even without mods"
    : f.corrupt && !f.message
      ? "Steam says Deadlock's files are damaged"
      : "Deadlock didn't start";
  const lines: ComponentChild[] = [];
  if (f.message) {
    lines.push(
      <>
        The game stopped with this error {whenText(f.time)}: <span class="mono">{f.message}</span>
      </>,
    );
  }
  if (f.corrupt) lines.push("Steam reports damaged game files.");
  lines.push(
    f.withoutMods
      ? "It happened without mods too, so mods aren't the cause. Repair has Steam check the game files."
      : "Repair takes your mods out, has Steam check the game files, then puts your mods back.",
  );
  return {
    id: "start-fail",
    kind: "red",
    title,
    lines,
    buttons: (
      <>
        <button class="btn small primary" onClick={() => void repair()}>
          Repair
        </button>
        {!f.withoutMods && (
          <button class="btn small" onClick={() => void playWithoutMods()}>
            Start without mods
          </button>
        )}
        <button class="btn small" onClick={() => void act("start-fail/dismiss", {}, "", { quiet: true })}>
          Dismiss
        </button>
      </>
    ),
  };
}

// The banners that apply, in order.
export function banners(S: Status): Banner[] {
  const out: Banner[] = [];
  if (!S.gameFound) {
    out.push({
      id: "no-game",
      kind: "red",
      title: "Couldn't find Deadlock",
      lines: ["Choose the game folder in Settings."],
      buttons: (
        <button class="btn small" onClick={() => setTab("settings")}>
          Settings
        </button>
      ),
    });
  }
  if (S.repair) {
    out.push({
      id: "repair",
      kind: "info",
      title: "Repairing Deadlock",
      lines: [
        S.repair.checking
          ? "Steam is checking the game files. Your mods go back in when it's done."
          : "Waiting for Steam to check the game files. If Steam asks you something, answer it there. Your mods go back in when it's done.",
      ],
      buttons: (
        <button class="btn small" onClick={() => void act("repair/finish", {}, "", { quiet: true })}>
          Skip waiting
        </button>
      ),
    });
  }
  if (S.noModsRun) {
    out.push({
      id: "no-mods-run",
      kind: "info",
      title: "Deadlock is starting without mods",
      lines: ["Your mods come back when you close the game."],
    });
  }
  const fail = startFailBanner(S);
  if (fail) out.push(fail);
  if (!S.modsOn && !S.repair) {
    out.push({
      id: "mods-off",
      kind: "brass",
      title: "Mods are off",
      lines: ["Deadlock starts without any mods. Your mods are kept for when you turn them back on."],
      buttons: (
        <button class="btn small primary" onClick={() => void setModsOn(true)}>
          Turn mods on
        </button>
      ),
    });
  }
  if (S.gameRunning && !S.noModsRun) {
    out.push({ id: "running", kind: "info", title: "Deadlock is running", lines: ["Changes go into the game when you close it."] });
  }
  if (S.unknownDetails.length > 0) {
    out.push({
      id: "foreign",
      kind: "brass",
      title: "Found " + count(S.unknownDetails.length, "mod file") + " the loader didn't install",
      rows: S.unknownDetails.map((p) => <ForeignRow key={p.name} p={p} />),
    });
  }
  if (S.dmm) {
    out.push({
      id: "dmm",
      kind: "brass",
      title: "Deadlock Mod Manager is managing mods too",
      lines: ["Use one mod manager at a time, or they'll overwrite each other's files."],
    });
  } else if (S.dmmLeftover) {
    out.push({
      id: "dmm-leftover",
      kind: "info",
      title: "Deadlock Mod Manager left a file behind",
      lines: ["It isn't used any more and can go."],
      buttons: (
        <button class="btn small" onClick={() => void act("dmm/remove-leftover", {}, "Removed", { quiet: true })}>
          Remove it
        </button>
      ),
    });
  }
  // During a repair the mods are out on purpose; they go back when it ends.
  if (S.pendingApply && !S.repair && !S.gameRunning && S.unknownPaks.length === 0 && (S.mods.length > 0 || S.appliedOnce)) {
    out.push({
      id: "pending",
      kind: "info",
      title: "Some changes aren't in the game yet",
      buttons: (
        <button class="btn small primary" onClick={() => void act("apply", {}, "Your mods are in the game", { quiet: true })}>
          Apply now
        </button>
      ),
    });
  }
  out.push(...loaderUpdateBanners(S));
  const updates = S.mods.filter((m) => m.update);
  if (updates.length > 0) {
    out.push({
      id: "mod-updates",
      kind: "info",
      title: count(updates.length, "mod update") + " ready",
      lines: [updates.map((m) => m.update).join(", ")],
      buttons: (
        <button class="btn small primary" onClick={() => void updateAll()}>
          Update all
        </button>
      ),
    });
  }
  if (S.lastErr) {
    out.push({ id: "last-error", kind: "red", title: "Something went wrong", lines: [<span class="mono">{S.lastErr}</span>] });
  }
  return out;
}

export function Banners() {
  const s = useStore();
  const list: Banner[] = [];
  if (s.notRunning) {
    list.push({ id: "not-running", kind: "red", title: "The loader isn't running", lines: ["Start Tovrik Mod Loader again to reopen it."] });
  }
  if (s.S) list.push(...banners(s.S).filter((b) => s.tab !== "browse" || b.kind === "red"));
  if (list.length === 0) return null;
  return (
    <div class="banners">
      {list.map((b) => (
        <section key={b.id} class={"banner " + b.kind} data-banner={b.id}>
          <div class="banner-main">
            <div class="banner-text">
              <strong>{b.title}</strong>
              {b.lines?.map((l, i) => (
                <div key={i} class="banner-line">
                  {l}
                </div>
              ))}
            </div>
            {b.buttons && <div class="banner-buttons">{b.buttons}</div>}
          </div>
          {b.rows && <div class="banner-rows">{b.rows}</div>}
        </section>
      ))}
    </div>
  );
}
