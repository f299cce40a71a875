import assert from "node:assert/strict";
import { test } from "node:test";
import { PollPlan, type Timers } from "../src/ui/poll-plan";

// A clock moved by hand: the polls made in each stretch are counted.
class FakeTimers implements Timers {
  now = 0;
  private next = 0;
  private timers = new Map<number, { ms: number; due: number; run: () => void }>();
  every(ms: number, run: () => void): () => void {
    const id = this.next++;
    this.timers.set(id, { ms, due: this.now + ms, run });
    return () => this.timers.delete(id);
  }
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      let first: { ms: number; due: number; run: () => void } | undefined;
      for (const t of this.timers.values()) if (t.due <= end && (!first || t.due < first.due)) first = t;
      if (!first) break;
      this.now = first.due;
      first.due += first.ms;
      first.run();
    }
    this.now = end;
  }
}

function setup() {
  const timers = new FakeTimers();
  const calls: string[] = [];
  const plan = new PollPlan(
    { look: () => calls.push("look"), progress: () => calls.push("progress"), events: () => calls.push("events") },
    timers,
  );
  // The polls made while the clock moves by `ms`, counted by kind.
  const during = (ms: number) => {
    calls.length = 0;
    timers.advance(ms);
    return count();
  };
  const count = () => {
    const n = { look: 0, progress: 0, events: 0 };
    for (const c of calls) n[c as keyof typeof n]++;
    calls.length = 0;
    return n;
  };
  return { plan, during, count };
}

test("an idle page looks once every 3 s and asks nothing else", () => {
  const { plan, during, count } = setup();
  plan.set(true, false);
  assert.deepEqual(count(), { look: 1, progress: 0, events: 0 }, "the first look at once");
  assert.deepEqual(during(60_000), { look: 20, progress: 0, events: 0 });
});

test("while the loader works, progress twice a second and events every second", () => {
  const { plan, during, count } = setup();
  plan.set(true, false);
  count();
  plan.set(true, true);
  assert.deepEqual(count(), { look: 0, progress: 1, events: 0 }, "the bar at once");
  assert.deepEqual(during(3000), { look: 1, progress: 6, events: 3 });
  plan.set(true, true);
  assert.deepEqual(count(), { look: 0, progress: 0, events: 0 }, "the same plan again changes nothing");
  plan.set(true, false);
  assert.deepEqual(count(), { look: 1, progress: 1, events: 0 }, "the end of the work shows at once");
  assert.deepEqual(during(3000), { look: 1, progress: 0, events: 0 });
});

test("a page out of sight asks nothing, and looks at once when it comes back", () => {
  const cases = [
    { name: "idle", working: false, back: { look: 1, progress: 0, events: 0 } },
    { name: "at work", working: true, back: { look: 1, progress: 1, events: 0 } },
  ];
  for (const c of cases) {
    const { plan, during, count } = setup();
    plan.set(true, c.working);
    count();
    plan.set(false, c.working);
    assert.deepEqual(count(), { look: 0, progress: 0, events: 0 }, c.name + ": hiding asks nothing");
    assert.deepEqual(during(60_000), { look: 0, progress: 0, events: 0 }, c.name);
    plan.set(true, c.working);
    assert.deepEqual(count(), c.back, c.name + ": back in sight");
  }
});
