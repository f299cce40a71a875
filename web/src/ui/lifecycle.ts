// The page's timers and its end: polls run only while the page is seen,
// and stop for good once the user quits the loader.
import { api } from "../api";
import { hooks, pollProgress, state, update, working } from "../store";
import { ask } from "./ask";
import { look, pollEvents } from "./events";
import { PollPlan } from "./poll-plan";

let stopped = false;

const polls = new PollPlan({
  look,
  progress: () => void pollProgress(),
  events: () => void pollEvents(),
});

// The window's web view says hidden while the window is minimised, as a
// browser does for a tab in the background.
function seen(): boolean {
  return !stopped && !document.hidden && !state.quit;
}

function plan(): void {
  polls.set(seen(), working());
}

export function startTimers(): void {
  stopped = false;
  hooks.onWork = plan;
  plan();
  document.addEventListener("visibilitychange", plan);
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

