// Which of the page's polls run, and when. Every request wakes the page,
// the web view's processes and the loader, so an idle page has one look
// out at a time: it brings the events and the status together, and the
// loader keeps it until there is something new (looking itself every 3 s,
// so a change shows as soon as before). Only while the loader works do the
// progress (twice a second, so bars move) and the events (every second, so
// toasts come at once) have polls of their own. A page out of sight starts
// nothing, and looks at once when it comes back.
export const idlePeriod = 3000;
export const quickPeriod = 500;

export interface Polls {
  // The events and the status together; settles when the loader answered
  // (or did not).
  look(): Promise<unknown>;
  progress(): void;
  events(): void;
}

export interface Timers {
  now(): number;
  // Runs `run` every `ms` until the returned function is called.
  every(ms: number, run: () => void): () => void;
  // Runs `run` once after `ms` unless the returned function is called.
  after(ms: number, run: () => void): () => void;
}

export const realTimers: Timers = {
  now: () => performance.now(),
  every(ms, run) {
    const id = setInterval(run, ms);
    return () => clearInterval(id);
  },
  after(ms, run) {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
};

export class PollPlan {
  private seen = false;
  private looking = false; // a look is out
  private lookStart = -Infinity;
  private stopNext: (() => void) | undefined; // the next look's timer
  private stopQuick: (() => void) | undefined;

  constructor(
    private readonly polls: Polls,
    private readonly timers: Timers = realTimers,
  ) {}

  // seen: the page is in sight and the loader has not quit; working: the
  // loader is at work (or the page waits for an operation's answer).
  set(seen: boolean, working: boolean): void {
    const back = seen && !this.seen;
    this.seen = seen;
    if (back) {
      // Whatever changed while the page was out of sight shows now.
      this.stopNext?.();
      this.stopNext = undefined;
      this.look();
    }
    if (!seen) {
      this.stopNext?.();
      this.stopNext = undefined;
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
        this.polls.events();
        this.polls.progress();
      }
    }
  }

  // Sends a look unless one is out; the next follows when it settles, but
  // never sooner than a status period after this one started, so a loader
  // that answers at once is asked no more often than an idle page ever was.
  private look(): void {
    if (this.looking || !this.seen) return;
    this.looking = true;
    this.lookStart = this.timers.now();
    void this.polls
      .look()
      .catch(() => {})
      .then(() => {
        this.looking = false;
        if (!this.seen || this.stopNext) return;
        const wait = Math.max(0, this.lookStart + idlePeriod - this.timers.now());
        this.stopNext = this.timers.after(wait, () => {
          this.stopNext = undefined;
          this.look();
        });
      });
  }
}
