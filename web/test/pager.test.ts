import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { Pager, Settle } from "../src/tabs/browse/pager";
import type { BrowseItem, BrowseResult } from "../src/tabs/browse/types";
import type { GBList } from "../src/tabs/browse/state";

const item = (id: number): BrowseItem => ({
  id, model: "Mod", name: "item " + id, author: "", thumb: "", category: "", likes: 0, views: 0,
  added: 0, updated: 0, nsfw: false, page: "", installed: false,
});

// A fetch whose answers the test releases by hand, in any order.
function manualFetch() {
  const calls: { query: string; page: number; answer: (r: BrowseResult) => void; fail: (e: Error) => void }[] = [];
  const fetch = (query: string, page: number) =>
    new Promise<BrowseResult>((answer, fail) => calls.push({ query, page, answer, fail }));
  return { calls, fetch };
}
const result = (ids: number[], more: boolean): BrowseResult => ({ items: ids.map(item), page: 1, total: 99, perPage: 24, more });
const flush = () => new Promise((r) => setImmediate(r));

test("an answer for an older query is dropped", async () => {
  const f = manualFetch();
  let shown: GBList | undefined;
  const p = new Pager(f.fetch, (l) => (shown = l));
  p.reset("a");
  p.reset("ab");
  assert.deepEqual(f.calls.map((c) => c.query), ["a", "ab"]);
  f.calls[1].answer(result([2], false));
  await flush();
  f.calls[0].answer(result([1], true)); // late, for the old query
  await flush();
  assert.deepEqual(shown!.items.map((i) => i.id), [2]);
  assert.equal(shown!.more, false);
  // A failure of the old query is dropped as well.
  p.reset("abc");
  p.reset("abcd");
  f.calls[2].fail(new Error("old"));
  f.calls[3].answer(result([4], true));
  await flush();
  assert.equal(shown!.error, "");
  assert.deepEqual(shown!.items.map((i) => i.id), [4]);
});

test("pages append in order, one request at a time, until there are no more", async () => {
  const f = manualFetch();
  const p = new Pager(f.fetch, () => {});
  p.reset("q");
  p.next(); // the first page is still on its way
  assert.equal(f.calls.length, 1);
  f.calls[0].answer(result([1, 2], true));
  await flush();
  p.next();
  assert.deepEqual(f.calls.map((c) => c.page), [1, 2]);
  f.calls[1].answer(result([2, 3], false)); // 2 moved to the next page
  await flush();
  assert.deepEqual(p.list.items.map((i) => i.id), [1, 2, 3]);
  p.next();
  assert.equal(f.calls.length, 2, "nothing after the last page");
});

test("a failed page waits for a retry, which asks for the same page", async () => {
  const f = manualFetch();
  const p = new Pager(f.fetch, () => {});
  p.reset("q");
  f.calls[0].fail(new Error("Couldn't connect"));
  await flush();
  assert.equal(p.list.error, "Couldn't connect");
  p.next();
  assert.equal(f.calls.length, 1, "no automatic retry");
  p.retry();
  assert.deepEqual(f.calls.map((c) => c.page), [1, 1]);
  f.calls[1].answer(result([], false));
  await flush();
  assert.equal(p.list.error, "");
  assert.equal(p.list.page, 1);
  assert.equal(p.list.more, false);
});

test("typing settles before one search goes out", () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const sent: string[] = [];
    const s = new Settle<string>(400, (v) => sent.push(v));
    s.push("a");
    mock.timers.tick(150);
    s.push("ab");
    mock.timers.tick(150);
    s.push("abc");
    mock.timers.tick(399);
    assert.deepEqual(sent, []);
    mock.timers.tick(1);
    assert.deepEqual(sent, ["abc"]);
    s.push("x");
    s.cancel();
    mock.timers.tick(1000);
    assert.deepEqual(sent, ["abc"]);
  } finally {
    mock.timers.reset();
  }
});
