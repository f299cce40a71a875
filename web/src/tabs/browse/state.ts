// What the Browse tab remembers while the page lives: the chosen source, the
// catalog's tag filter, and the GameBanana query with the pages loaded so far.
import type { Category, Model } from "../../tags";
import type { BrowseItem } from "./types";

// Pages of one GameBanana query, as far as they are loaded.
export interface GBList {
  items: BrowseItem[];
  page: number; // the last page loaded; 0 before the first answer
  more: boolean;
  loading: boolean;
  error: string; // why the last page failed; "" when it didn't
}

export interface BrowseState {
  // "Tovrik" (the built-in catalog), "repo:" + a repository id, "Mod" or "Sound".
  source: string;
  tag: string; // the catalog's tag filter; "" shows all
  sort: string; // liked, downloaded, viewed, newest or updated
  cat: number; // GameBanana category id; 0 = all
  q: string; // the search sent (the field settles for 400 ms first)
  typed: string; // the search field as typed
  list: GBList;
  cats: Partial<Record<Model, Category[]>>;
}

export const emptyList = (): GBList => ({ items: [], page: 0, more: true, loading: false, error: "" });

export function initialBrowse(): BrowseState {
  return { source: "Tovrik", tag: "", sort: "liked", cat: 0, q: "", typed: "", list: emptyList(), cats: {} };
}

export const isGBSource = (source: string): source is Model => source === "Mod" || source === "Sound";

export const SORTS: [string, string][] = [
  ["liked", "Most liked"],
  ["downloaded", "Most downloaded"],
  ["viewed", "Most viewed"],
  ["newest", "Newest"],
  ["updated", "Recently updated"],
];

// The repository views that a source key names, as the status lists them.
export interface SourceRepo {
  id: string;
  builtin: boolean;
  enabled: boolean;
}

export function repoKey(r: SourceRepo): string {
  return r.builtin ? "Tovrik" : "repo:" + r.id;
}

// The source to show: the chosen one while it exists, else the first
// enabled repository, else GameBanana's mods.
export function effectiveSource(chosen: string, repos: SourceRepo[]): string {
  if (isGBSource(chosen)) return chosen;
  const enabled = repos.filter((r) => r.enabled);
  if (enabled.some((r) => repoKey(r) === chosen)) return chosen;
  return enabled.length ? repoKey(enabled[0]) : "Mod";
}

// The browse request of one page of a query: a search goes instead of the
// category.
export function browsePath(model: Model, sort: string, cat: number, q: string, page: number): string {
  const p = new URLSearchParams({ model, sort, page: String(page) });
  if (q) p.set("q", q);
  else p.set("cat", String(cat));
  return "browse?" + p.toString();
}
