// Checks for updates from the page: every source at once (the Mods card and
// the Settings tab's Updates card) and one mod (its menu). Both always say
// what they found; installing stays the user's choice.
import { act, api, ApiError, notConnected } from "../api";
import { count } from "../format";
import { refreshStatus, state, update } from "../store";
import type { CheckResult, ModView } from "../types";
import { ask } from "./ask";
import { packagedLine, startLoaderUpdate } from "./banners_selfupdate";
import { updateAll } from "./game";
import { toast } from "./toast";

// The report of a whole check, as the toast shows it.
// A newer loader is reported apart (as a question), so a check that found
// only that says nothing here.
export function checkReport(r: CheckResult): { kind: "info" | "success"; text: string; updateAll: boolean } | null {
  const mods = r.mods ?? [];
  if (mods.length > 0) {
    return { kind: "info", text: `${count(mods.length, "mod update")} ready: ${mods.join(", ")}`, updateAll: true };
  }
  if (r.loader) return null;
  return { kind: "success", text: "Everything is up to date", updateAll: false };
}

// Ticking "Always update the loader automatically" also turns on automatic
// updates, which is what installs a newer loader by itself.
async function loaderAutoOn(): Promise<void> {
  const S = state.S;
  if (!S || S.settings.autoUpdate) return;
  const next = { ...S.settings, autoUpdate: true };
  update((s) => s.S && (s.S.settings = next));
  await act("settings", next, "The loader now updates itself automatically", { quiet: true });
}

// The question a check asks when it found a newer loader.
async function offerLoader(r: CheckResult): Promise<void> {
  const version = r.loader;
  if (!version) return;
  if (state.S?.loaderPackaged) {
    toast("info", `Tovrik Mod Loader ${version} is available. ${packagedLine}`);
    return;
  }
  const yes = await ask({
    title: `Tovrik Mod Loader ${version} is available`,
    text: `You have ${r.current}. Update now? The loader restarts.`,
    notes: r.loaderNotes,
    ok: "Update now",
    cancel: "Later",
    key: "loaderAuto",
    boxLabel: "Always update the loader automatically",
    extra: loaderAutoOn,
  });
  if (yes) await startLoaderUpdate(version);
}

// The new version in an update's label ("Name 1.2", or "Name (file)" for
// GameBanana files): what follows the mod's name, a file without its
// brackets; a label naming something else stays whole.
export function newVersion(m: ModView, label: string): string {
  if (!label.startsWith(m.name + " ")) return label;
  const rest = label.slice(m.name.length + 1);
  return rest.startsWith("(") && rest.endsWith(")") ? rest.slice(1, -1) : rest;
}

export async function checkAll(): Promise<void> {
  toast("info", "Checking for updates…");
  const answer = await act("check", {}, "", { quiet: true });
  if (!answer?.result) return;
  const result = answer.result as CheckResult;
  const report = checkReport(result);
  if (report) toast(report.kind, report.text, report.updateAll ? { label: "Update all", run: () => void updateAll() } : undefined);
  await offerLoader(result);
}

// One mod's check: its update with a button, its note, or up to date.
export async function checkOne(m: ModView, updateMod: (m: ModView) => Promise<unknown>): Promise<void> {
  toast("info", `Checking ${m.name}`);
  try {
    const a = await api<{ update?: string; note?: string }>("mods/check", { id: m.id });
    if (a.update) {
      toast("info", `There is an update for ${m.name}: ${newVersion(m, a.update)}`, { label: "Update", run: () => void updateMod(m) });
    } else if (a.note) {
      toast("info", `${m.name}: ${a.note}`);
    } else {
      toast("success", `${m.name} is up to date`);
    }
  } catch (e) {
    if (e instanceof ApiError && e.message === notConnected) return;
    toast("error", `Couldn't check ${m.name}: ${e instanceof Error ? e.message : String(e)}`);
  } finally {
    void refreshStatus();
  }
}
