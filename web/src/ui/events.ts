// Events the loader leaves for the page: toasts, and requests to show a
// place (the updates card, the add-repository dialog, a GameBanana item).
import { api } from "../api";
import { refreshStatus, setTab, state, statusAsked, statusTag, takeStatus } from "../store";
import { openGBDetails } from "../tabs/browse";
import { chooseSource } from "../tabs/browse/nav";
import type { LoaderEvent, Status } from "../types";
import { toast } from "./toast";

// What the Settings tab offers to events (set when it is built).
export const settingsHooks = {
  showCard: (_id: string) => {},
  addRepo: (_url: string) => {},
};

function handle(e: LoaderEvent): void {
  switch (e.kind) {
    case "toast":
      toast(e.level === "error" ? "error" : e.level === "info" ? "info" : "success", e.text ?? "");
      break;
    case "repo-add":
      setTab("settings");
      settingsHooks.showCard("repositories");
      settingsHooks.addRepo(e.text ?? "");
      break;
    case "nav":
      if (e.text === "updates") {
        setTab("settings");
        settingsHooks.showCard("updates");
      }
      break;
    case "open":
      if ((e.model === "Mod" || e.model === "Sound") && e.gbId) {
        // GameBanana's own list comes up under the details, not our catalog.
        if (state.B.source === "Tovrik") chooseSource(e.model);
        setTab("browse");
        openGBDetails(e.model, e.gbId);
      }
      break;
  }
}

export async function pollEvents(): Promise<void> {
  let list: LoaderEvent[];
  try {
    list = await api<LoaderEvent[]>("events");
  } catch {
    return;
  }
  if (!Array.isArray(list) || list.length === 0) return;
  for (const e of list) handle(e);
  void refreshStatus();
}

// The idle page's look: the events and the status in one request, which
// the loader keeps while the status is still the one the page shows (named
// by its tag). The loader builds the status after taking the events, so it
// already shows what they announce.
export async function look(): Promise<void> {
  const seq = statusAsked();
  const tag = statusTag();
  let a: { events: LoaderEvent[]; status: Status; tag: string };
  try {
    a = await api("look" + (tag ? "?wait=" + encodeURIComponent(tag) : ""));
  } catch {
    return;
  }
  if (Array.isArray(a.events)) for (const e of a.events) handle(e);
  if (a.status) takeStatus(seq, a.status, a.tag ?? "");
}
