// The page's timers and its end: polls run only while the page is seen,
// and stop for good once the user quits the loader.
import { api } from "../api";
import { pollProgress, refreshStatus, state, update } from "../store";
import { ask } from "./ask";
import { pollEvents } from "./events";

const timers: ReturnType<typeof setInterval>[] = [];

export function startTimers(): void {
  const whileSeen = (fn: () => unknown) => () => {
    if (!document.hidden && !state.quit) void fn();
  };
  timers.push(setInterval(whileSeen(refreshStatus), 3000));
  timers.push(setInterval(whileSeen(pollEvents), 1000));
  timers.push(setInterval(whileSeen(pollProgress), 500));
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && !state.quit) {
      void refreshStatus();
      void pollEvents();
    }
  });
}

export function stopTimers(): void {
  for (const t of timers.splice(0)) clearInterval(t);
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

