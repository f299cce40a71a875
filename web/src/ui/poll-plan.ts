// Which of the page's polls run, and how often. Every request wakes the
// page, the web view's processes and the loader, so an idle page asks once
// per look for the events and the status together; only while the loader
// works do the progress (twice a second, so bars move) and the events
// (every second, so toasts come at once) have polls of their own. A page
// out of sight asks nothing, and looks at once when it comes back.
export const idlePeriod = 3000;
export const quickPeriod = 500;

export interface Polls {
  look(): void; // the events and the status together
  progress(): void;
  events(): void;
}

export interface Timers {
  // Runs `run` every `ms` until the returned function is called.
  every(ms: number, run: () => void): () => void;
}

export const realTimers: Timers = {
  every(ms, run) {
    const id = setInterval(run, ms);
    return () => clearInterval(id);
  },
};

export class PollPlan {
  private stopIdle: (() => void) | undefined;
  private stopQuick: (() => void) | undefined;

  constructor(
    private readonly polls: Polls,
    private readonly timers: Timers = realTimers,
  ) {}

  // seen: the page is in sight and the loader has not quit; working: the
  // loader is at work (or the page waits for an operation's answer).
  set(seen: boolean, working: boolean): void {
    if (seen && this.stopIdle === undefined) {
      this.stopIdle = this.timers.every(idlePeriod, () => this.polls.look());
      // Whatever changed while the page was out of sight shows now.
      this.polls.look();
    }
    if (!seen && this.stopIdle !== undefined) {
      this.stopIdle();
      this.stopIdle = undefined;
    }
    const fast = seen && working;
    if (fast && this.stopQuick === undefined) {
      let ticks = 0;
      this.stopQuick = this.timers.every(quickPeriod, () => {
        this.polls.progress();
        if (++ticks % 2 === 0) this.polls.events();
      });
      this.polls.progress();
    }
    if (!fast && this.stopQuick !== undefined) {
      this.stopQuick();
      this.stopQuick = undefined;
      // The work's last toasts, its result and its cleared bar show at
      // once, not at the next look.
      if (seen) {
        this.polls.look();
        this.polls.progress();
      }
    }
  }
}
