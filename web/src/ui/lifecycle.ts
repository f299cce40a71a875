// The page's timers and its end: polls run only while the page is seen,
// and stop for good once the user quits the loader.
import { api } from "../api";
import { hooks, pollProgress, refreshStatus, state, update, working } from "../store";
import { ask } from "./ask";
import { pollEvents } from "./events";

// Every request wakes the page, the web view's processes and the loader, so
// an idle page asks little: the status and the events together every 3 s.
// While the loader works, progress comes every half second and events
// every second, so that bars move and toasts come at once.
const idlePeriod = 3000;
const quickPeriod = 500;

let idle: ReturnType<typeof setInterval> | undefined;
let quick: ReturnType<typeof setInterval> | undefined;
let stopped = false;

function seen(): boolean {
  return !stopped && !document.hidden && !state.quit;
}

function look(): void {
  void refreshStatus();
  void pollEvents();
}

// Runs the polls that fit what the page knows now: none while it is not
// seen, the idle look, and the quick polls while the loader works.
function plan(): void {
  const on = seen();
  if (on && idle === undefined) idle = setInterval(look, idlePeriod);
  if (!on && idle !== undefined) {
    clearInterval(idle);
    idle = undefined;
  }
  const fast = on && working();
  if (fast && quick === undefined) {
    let ticks = 0;
    quick = setInterval(() => {
      void pollProgress();
      if (++ticks % 2 === 0) void pollEvents();
    }, quickPeriod);
    void pollProgress();
  }
  if (!fast && quick !== undefined) {
    clearInterval(quick);
    quick = undefined;
    // The work's last toasts and its cleared bar show at once, not at the
    // next idle look.
    if (on) {
      void pollEvents();
      void pollProgress();
    }
  }
}

export function startTimers(): void {
  stopped = false;
  hooks.onWork = plan;
  plan();
  document.addEventListener("visibilitychange", () => {
    plan();
    if (seen()) look();
  });
}

export function stopTimers(): void {
  stopped = true;
  plan();
}

// Quitting from the page: the loader goes, and the page says so.
export async function quitLoader(): Promise<void> {
  if (
    !(await ask({
      title: "Quit the loader?",
      text: "Your mods stay installed, but they won't be switched back on after game updates until the loader runs again.",
      ok: "Quit",
      destructive: true,
      key: "quit",
    }))
  ) {
    return;
  }
  try {
    await api("quit", {});
  } catch {
    return;
  }
  stopTimers();
  update((s) => {
    s.quit = true;
  });
}

