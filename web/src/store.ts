// The page's state and the polls that fill it. Components read `state`
// directly and re-render through `useStore` whenever `update` runs.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { api } from "./api";
import { SpeedMeter } from "./speed";
import { initialBrowse, type BrowseState } from "./tabs/browse/state";
import type { Progress, Status, Tab } from "./types";

export interface AppState {
  S: Status | null; // the last status view
  P: Progress; // the last progress record
  tab: Tab;
  B: BrowseState;
  selected: Set<string>; // mod ids ticked in the mod list
  notRunning: boolean; // the loader refused the token or answers nothing
  quit: boolean; // the user quit the loader from this page
  maximised: boolean; // the window's own state, told through tovWin
  phones: number; // linked phones, loaded once at start
  settingsAdv: boolean; // the Advanced card is unfolded
  dragging: boolean; // a mod row is being dragged: status refreshes don't redraw the list
  logAtBottom: boolean;
}

export const state: AppState = {
  S: null,
  P: { done: 0, total: 0, canStop: false },
  tab: "mods",
  B: initialBrowse(),
  selected: new Set(),
  notRunning: false,
  quit: false,
  maximised: false,
  phones: 0,
  settingsAdv: false,
  dragging: false,
  logAtBottom: true,
};

export const speed = new SpeedMeter();

const listeners = new Set<() => void>();
let updates = 0; // how many updates ran, so a component can tell it missed one

// Changes the state and redraws what shows it.
export function update(fn?: (s: AppState) => void): void {
  fn?.(state);
  updates++;
  for (const l of listeners) l();
}

// Re-renders the calling component on every update. It listens from the
// end of its first render (a layout effect, not an effect that waits for a
// frame: on a busy machine the first status came before that frame and was
// never drawn), and draws again at once if an update ran in between.
export function useStore(): AppState {
  const [, bump] = useState(0);
  const drawnAt = useRef(updates);
  drawnAt.current = updates;
  useLayoutEffect(() => {
    const l = () => bump((n) => n + 1);
    listeners.add(l);
    if (drawnAt.current !== updates) l();
    return () => {
      listeners.delete(l);
    };
  }, []);
  return state;
}

// Hooks the shell sets up: what a tab switch also does (closing dialogs),
// and what happens on the first status answer.
export const hooks = {
  onTabChange: (_tab: Tab) => {},
  // The loader may have started or ended some work (see `working`).
  onWork: () => {},
};

let callsOut = 0; // operations the page asked for that have not answered yet

// Whether the loader is at work: an operation of the page's is still out,
// or the status or the progress record names one.
export function working(): boolean {
  return callsOut > 0 || !!state.S?.busy || !!state.P.busy;
}

export function callStarted(): void {
  callsOut++;
  hooks.onWork();
}

export function callEnded(): void {
  callsOut--;
  hooks.onWork();
}

export function setTab(tab: Tab): void {
  if (state.tab === tab) return;
  hooks.onTabChange(tab);
  update((s) => {
    s.tab = tab;
  });
}

let firstStatus = true;
let askedCatalog = false;
let statusSeq = 0;
let lastStatusText = "";

// GET status into S and redraw; the first answer picks Browse for someone
// with no mods yet, and an empty catalog is fetched once.
export async function refreshStatus(): Promise<void> {
  const seq = statusAsked();
  let S: Status;
  try {
    S = await api<Status>("status");
  } catch {
    return; // the gate banner and the callers say what went wrong
  }
  takeStatus(seq, S);
}

// Numbers a request that answers with a status, for `takeStatus`.
export function statusAsked(): number {
  return ++statusSeq;
}

let shownTag = "";

// The loader's tag of the status the page shows; empty when the status came
// without one.
export function statusTag(): string {
  return shownTag;
}

// Shows the status of the request numbered `seq`: an answer overtaken by a
// later request would show an older state and is dropped.
export function takeStatus(seq: number, S: Status, tag = ""): void {
  if (seq !== statusSeq) return;
  shownTag = tag;
  const wasFirst = firstStatus;
  firstStatus = false;
  // The same answer again redraws nothing: an idle page polls every few
  // seconds, and redrawing the whole page for nothing costs the web view
  // more than the poll itself.
  const text = JSON.stringify(S);
  const unchanged = text === lastStatusText && !state.notRunning;
  lastStatusText = text;
  if (!unchanged) update((s) => {
    s.S = S;
    s.notRunning = false;
    for (const id of [...s.selected]) if (!S.mods.some((m) => m.id === id)) s.selected.delete(id);
    if (wasFirst && S.mods.length === 0 && location.hash === "") s.tab = "browse";
  });
  if (!!S.busy !== !!state.P.busy) void pollProgress();
  hooks.onWork();
  if (S.catalog.length === 0 && !askedCatalog) {
    askedCatalog = true;
    api("catalog/refresh", {})
      .then(() => refreshStatus())
      .catch(() => {});
  }
}

let progressRunning = false;

// GET progress into P (never two at once); the end of an operation brings
// a fresh status.
export async function pollProgress(): Promise<void> {
  if (progressRunning) return;
  progressRunning = true;
  try {
    const P = await api<Progress>("progress");
    const ended = !!state.P.busy && !P.busy;
    if (P.phase) speed.add(`${P.phase}\n${P.item ?? ""}`, performance.now(), P.done);
    else speed.reset();
    // Idle, the record is the same twice a second: nothing to redraw.
    if (JSON.stringify(P) !== JSON.stringify(state.P)) {
      update((s) => {
        s.P = P;
      });
    }
    if (ended) void refreshStatus();
  } catch {
    // silent: the last record stays
  } finally {
    progressRunning = false;
    hooks.onWork();
  }
}
