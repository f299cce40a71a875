// Checks for updates from the page: every source at once (the Mods card and
// the Settings tab's Updates card) and one mod (its menu). Both always say
// what they found; installing stays the user's choice.
import { act, api, ApiError, notConnected } from "../api";
import { count } from "../format";
import { refreshStatus } from "../store";
import type { CheckResult, ModView } from "../types";
import { updateAll } from "./game";
import { toast } from "./toast";

// The report of a whole check, as the toast shows it.
export function checkReport(r: CheckResult): { kind: "info" | "success"; text: string; updateAll: boolean } {
  const mods = r.mods ?? [];
  if (mods.length > 0) {
    return { kind: "info", text: `${count(mods.length, "mod update")} ready: ${mods.join(", ")}`, updateAll: true };
  }
  return { kind: "success", text: "Everything is up to date", updateAll: false };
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
  const report = checkReport(answer.result as CheckResult);
  toast(report.kind, report.text, report.updateAll ? { label: "Update all", run: () => void updateAll() } : undefined);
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
