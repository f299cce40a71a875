// What the Mods tab's buttons and menus do.
import { act } from "../../api";
import { count } from "../../format";
import { openLink } from "../../links";
import { state, update } from "../../store";
import type { ModView } from "../../types";
import { ask } from "../../ui/ask";
import { openCatalogDetails, openGBDetails } from "../browse";
import { removeList } from "./describe";

export const setEnabled = (m: ModView, enabled: boolean) =>
  act("mods/enable", { id: m.id, enabled }, `${m.name} is ${enabled ? "on" : "off"}`, { quiet: true });

export const setOrder = (ids: string[]) => act("mods/order", { ids }, "", { quiet: true });

export const updateMod = (m: ModView) => act("mods/update", { id: m.id }, `${m.name} updated`, { quiet: true });

export async function removeOne(m: ModView): Promise<void> {
  if (
    await ask({
      title: `Remove ${m.name}?`,
      text: "It's taken out of the game and deleted from the loader.",
      ok: "Remove",
      destructive: true,
      key: "remove",
    })
  ) {
    await act("mods/remove", { id: m.id }, `${m.name} removed`, { quiet: true });
    update((s) => s.selected.delete(m.id));
  }
}

export async function removeMany(mods: ModView[]): Promise<void> {
  if (mods.length === 0) return;
  if (mods.length === 1) return removeOne(mods[0]!);
  if (
    await ask({
      title: `Remove ${count(mods.length, "mod")}?`,
      text: removeList(mods.map((m) => m.name)),
      ok: "Remove",
      destructive: true,
      key: "removeSelected",
    })
  ) {
    await bulk(mods, "remove");
  }
}

const bulkDone: Record<string, string> = { enable: "turned on", disable: "turned off", remove: "removed" };

export async function bulk(mods: ModView[], action: "enable" | "disable" | "remove"): Promise<void> {
  await act("mods/bulk", { ids: mods.map((m) => m.id), action }, (a) => count(a.count ?? 0, "mod") + " " + bulkDone[action], {
    quiet: true,
  });
  if (action === "remove") update((s) => mods.forEach((m) => s.selected.delete(m.id)));
}

export async function deleteForeignAll(n: number): Promise<void> {
  if (
    await ask({
      title: `Delete ${count(n, "file")} the loader didn't install?`,
      text: "They are deleted from the game's addons folder.",
      ok: "Delete",
      destructive: true,
      key: "deleteForeign",
    })
  ) {
    await act("foreign/delete", {}, (a) => count(a.count ?? 0, "file") + " deleted", { quiet: true });
  }
}

// A click on a mod's picture or text: its details where there are any,
// else its web page; the user's own files open nothing.
export function openDetails(m: ModView): void {
  if (m.source === "gamebanana" && m.gbId) {
    openGBDetails(m.gbModel === "Sound" ? "Sound" : "Mod", m.gbId);
  } else if (m.source === "catalog" || m.source === "repo") {
    openCatalogDetails(m.id);
  } else if (m.page) {
    openLink(m.page);
  }
}

export const hasDetails = (m: ModView) => m.source !== "local" || !!m.page;

export const allMods = () => state.S?.mods ?? [];
