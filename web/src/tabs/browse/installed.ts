// Which GameBanana items are installed, from the live status.
import type { Status } from "../../types";

// The installed mod of a GameBanana item, if any.
export function installedGB(S: Status | null, model: string, id: number) {
  return S?.mods.find((m) => m.source === "gamebanana" && m.gbId === id && (m.gbModel === "Sound" ? "Sound" : "Mod") === model);
}
