import assert from "node:assert/strict";
import { test } from "node:test";
import { PollPlan, type Timers } from "../src/ui/poll-plan";

// A clock moved by hand.
class FakeTimers implements Timers {
  t = 0;
  private next = 0;
  private timers = new Map<number, { ms: number; due: number; repeat: boolean; run: () => void }>();
  now(): number {
    return this.t;
  }
  every(ms: number, run: () => void): () => void {
    return this.add(ms, true, run);
  }
  after(ms: number, run: () => void): () => void {
    return this.add(ms, false, run);
  }
  private add(ms: number, repeat: boolean, run: () => void): () => void {
    const id = this.next++;
    this.timers.set(id, { ms, due: this.t + ms, repeat, run });
    return () => this.timers.delete(id);
  }
  // Moves the clock, running what falls due and letting settled looks go on.
  async advance(ms: number): Promise<void> {
    const end = this.t + ms;
    for (;;) {
      await settle();
      let first: [number, { ms: number; due: number; repeat: boolean; run: () => void }] | undefined;
      for (const e of this.timers) if (e[1].due <= end && (!first || e[1].due < first[1].due)) first = e;
      if (!first) break;
      const [id, timer] = first;
      this.t = timer.due;
      if (timer.repeat) timer.due += timer.ms;
      else this.timers.delete(id);
      timer.run();
    }
    this.t = end;
  }
}

const settle = () => new Promise((r) => setImmediate(r));

// answer: how the loader answers a look ("at once", or "held" until the
// test lets it go with release()).
function setup(answer: "at once" | "held") {
  const timers = new FakeTimers();
  const calls: string[] = [];
  const out: (() => void)[] = [];
  const plan = new PollPlan(
    {
      look: () => {
        calls.push("look");
        return answer === "at once" ? Promise.resolve() : new Promise<void>((r) => out.push(r));
      },
      progress: () => calls.push("progress"),
      events: () => calls.push("events"),
    },
    timers,
  );
  // The polls made since the last count, by kind.
  const count = () => {
    const n = { look: 0, progress: 0, events: 0 };
    for (const c of calls) n[c as keyof typeof n]++;
    calls.length = 0;
    return n;
  };
  const during = async (ms: number) => {
    await timers.advance(ms);
    return count();
  };
  const release = async () => {
    out.shift()?.();
    await settle();
  };
  return { plan, count, during, release, looksOut: () => out.length };
}

test("an idle page has one look out, and the next goes when the loader answers", async () => {
  const { plan, count, during, release, looksOut } = setup("held");
  plan.set(true, false);
  assert.deepEqual(count(), { look: 1, progress: 0, events: 0 }, "the first look at once");
  assert.deepEqual(await during(60_000), { look: 0, progress: 0, events: 0 }, "nothing while the loader keeps it");
  await release();
  assert.deepEqual(await during(0), { look: 1, progress: 0, events: 0 }, "the next at once");
  assert.equal(looksOut(), 1);
});

test("a loader that answers at once is asked once every 3 s", async () => {
  const { plan, count, during } = setup("at once");
  plan.set(true, false);
  count();
  assert.deepEqual(await during(60_000), { look: 20, progress: 0, events: 0 });
});

test("while the loader works, progress twice a second and events every second", async () => {
  const { plan, count, during } = setup("held");
  plan.set(true, false);
  count();
  plan.set(true, true);
  assert.deepEqual(count(), { look: 0, progress: 1, events: 0 }, "the bar at once");
  assert.deepEqual(await during(3000), { look: 0, progress: 6, events: 3 });
  plan.set(true, true);
  assert.deepEqual(count(), { look: 0, progress: 0, events: 0 }, "the same plan again changes nothing");
  plan.set(true, false);
  assert.deepEqual(count(), { look: 0, progress: 1, events: 1 }, "the end of the work shows at once");
  assert.deepEqual(await during(3000), { look: 0, progress: 0, events: 0 });
});

test("a page out of sight starts nothing, and looks at once when it comes back", async () => {
  for (const working of [false, true]) {
    const { plan, count, during, release } = setup("held");
    plan.set(true, working);
    await release();
    await during(0);
    count();
    plan.set(false, working);
    await release(); // the look that was out comes back meanwhile
    assert.deepEqual(await during(60_000), { look: 0, progress: 0, events: 0 }, `working ${working}: hidden`);
    plan.set(true, working);
    assert.deepEqual(count(), { look: 1, progress: working ? 1 : 0, events: 0 }, `working ${working}: back`);
  }
});
