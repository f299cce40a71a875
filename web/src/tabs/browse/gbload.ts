// The one GameBanana list of the page: its pages for the current query and
// the pause after typing.
import { api } from "../../api";
import { state, update } from "../../store";
import type { Model } from "../../tags";
import { Pager, Settle } from "./pager";
import { browsePath } from "./state";
import type { BrowseResult } from "./types";

interface Query {
  model: Model;
  sort: string;
  cat: number;
  q: string;
}

export const pager = new Pager(
  (key, page) => {
    const q = JSON.parse(key) as Query;
    return api<BrowseResult>(browsePath(q.model, q.sort, q.cat, q.q, page));
  },
  (list) =>
    update((s) => {
      s.B.list = list;
    }),
);

// The search goes out once typing has paused for 400 ms.
export const settle = new Settle<string>(400, (text) =>
  update((s) => {
    s.B.q = text.trim();
  }),
);

// Starts loading `model` with the tab's sort, category and search unless
// that query is already loaded or on its way.
export function ensureQuery(model: Model): void {
  const b = state.B;
  const key = JSON.stringify({ model, sort: b.sort, cat: b.q ? 0 : b.cat, q: b.q } satisfies Query);
  if (pager.current !== key) pager.reset(key);
}
