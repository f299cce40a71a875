// Game-level actions that banners and the Settings tab share.
import { act } from "../api";
import { count } from "../format";
import { state } from "../store";
import { ask } from "./ask";
import { toast } from "./toast";

export function setModsOn(enabled: boolean): Promise<unknown> {
  return act("mods/switch", { enabled }, enabled ? "Mods are on" : "Mods are off", { quiet: true });
}

export async function repair(): Promise<void> {
  if (state.S?.gameRunning) {
    toast("error", "Close Deadlock first.");
    return;
  }
  if (
    await ask({
      title: "Repair Deadlock?",
      text: "Your mods come out of the game, Steam checks the game files, then your mods go back in.",
      ok: "Repair",
    })
  ) {
    await act("repair", {}, "Steam is checking Deadlock", { quiet: true });
  }
}

export async function playWithoutMods(): Promise<void> {
  if (
    await ask({
      title: "Start without mods?",
      text: "Deadlock starts once without any mods. Your mods come back when you close the game.",
      ok: "Start without mods",
      key: "playWithoutMods",
    })
  ) {
    await act("play-without-mods", {}, "Starting Deadlock without mods…", { quiet: true });
  }
}

export function updateAll(): Promise<unknown> {
  return act(
    "mods/update-all",
    {},
    (a) => {
      const n = Array.isArray(a.installed) ? a.installed.length : 0;
      return n ? count(n, "mod") + " updated" : "Everything is up to date";
    },
    { quiet: true },
  );
}
