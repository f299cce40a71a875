// Loading GameBanana pages for one query at a time. Every new query gets a
// new number; an answer that comes back for an older number is dropped, so
// a slow answer to an old search never replaces the results of the new one.
import { emptyList, type GBList } from "./state";
import type { BrowseResult } from "./types";

export class Pager {
  private seq = 0;
  private query = "";
  list: GBList = emptyList();

  constructor(
    // Fetches one page (from 1) of the query `query`.
    private readonly fetchPage: (query: string, page: number) => Promise<BrowseResult>,
    private readonly changed: (list: GBList) => void,
  ) {}

  // The query whose pages are loaded (or being loaded).
  get current(): string {
    return this.query;
  }

  // Starts over with a new query and loads its first page.
  reset(query: string): void {
    this.seq++;
    this.query = query;
    this.set(emptyList());
    this.next();
  }

  // Loads the next page unless one is on its way, the last failed (the user
  // retries), or there are no more.
  next(): void {
    const l = this.list;
    if (l.loading || l.error || !l.more) return;
    this.load();
  }

  // After a failure: asks for the failed page again.
  retry(): void {
    if (this.list.loading) return;
    this.set({ ...this.list, error: "" });
    this.load();
  }

  private load(): void {
    const seq = this.seq;
    const page = this.list.page + 1;
    this.set({ ...this.list, loading: true });
    this.fetchPage(this.query, page).then(
      (r) => {
        if (seq !== this.seq) return;
        const seen = new Set(this.list.items.map((i) => i.model + i.id));
        // A list that shifts between pages can repeat an item; show it once.
        const fresh = (r.items ?? []).filter((i) => !seen.has(i.model + i.id));
        this.set({
          items: [...this.list.items, ...fresh],
          page,
          more: r.more && (r.items ?? []).length > 0,
          loading: false,
          error: "",
        });
      },
      (e: unknown) => {
        if (seq !== this.seq) return;
        this.set({ ...this.list, loading: false, error: e instanceof Error ? e.message : String(e) });
      },
    );
  }

  private set(l: GBList): void {
    this.list = l;
    this.changed(l);
  }
}

// Runs `run` once the calls have paused for `ms` milliseconds: typing in the
// search field sends one search for the text it settles on.
export class Settle<T> {
  private timer: ReturnType<typeof setTimeout> | undefined;
  constructor(
    private readonly ms: number,
    private readonly run: (value: T) => void,
  ) {}
  push(value: T): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.run(value);
    }, this.ms);
  }
  cancel(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }
}
