// What a mod row says about a mod, from the status view alone.
import { count } from "../../format";
import type { CatalogView, ModView, Overlap, SharedFiles, Status } from "../../types";

export const isImported = (m: ModView) => m.id.startsWith("local-imported-");
export const isOwnFile = (m: ModView) => m.source === "local";

export function sourceLabel(m: ModView, S: Status): string {
  switch (m.source) {
    case "catalog":
      return "Tovrik";
    case "repo":
      return S.repos?.find((r) => r.id === m.repo)?.name ?? "Repository";
    case "gamebanana":
      return m.gbModel === "Sound" ? "GameBanana sound" : "GameBanana";
    default:
      return isImported(m) ? "Imported" : "Your file";
  }
}

// The catalog entry a catalog or repository mod was installed from.
export function catalogEntry(m: ModView, S: Status): CatalogView | undefined {
  if (m.source === "catalog") return S.catalog.find((c) => c.fullId === m.id);
  if (m.source === "repo") return S.repos?.find((r) => r.id === m.repo)?.mods.find((c) => c.fullId === m.id);
  return undefined;
}

export const capitalised = (s: string) => (s ? s[0]!.toUpperCase() + s.slice(1) : s);

// "Remove 3 mods?" lists at most ten names, then how many more.
export function removeList(names: string[]): string {
  const shown = names.slice(0, 10).join("\n");
  const rest = names.length - 10;
  return rest > 0 ? `${shown}\n…and ${rest} more.` : shown;
}

// The load order after moving `id` before `before` (or to the end when
// `before` is null).
export function moveBefore(ids: string[], id: string, before: string | null): string[] {
  if (id === before) return ids;
  const out = ids.filter((x) => x !== id);
  const at = before === null ? out.length : out.indexOf(before);
  out.splice(at < 0 ? out.length : at, 0, id);
  return out;
}

// The load order after a move by the menu: to the top, one up, one down,
// to the bottom.
export function moveBy(ids: string[], id: string, how: "top" | "up" | "down" | "bottom"): string[] {
  const i = ids.indexOf(id);
  if (i < 0) return ids;
  const out = ids.filter((x) => x !== id);
  const to = how === "top" ? 0 : how === "bottom" ? out.length : how === "up" ? Math.max(0, i - 1) : Math.min(out.length, i + 1);
  out.splice(to, 0, id);
  return out;
}

// "A", "A and B", "A, B and 3 more".
export function someNames(names: string[]): string {
  if (names.length <= 2) return names.join(" and ");
  return `${names[0]}, ${names[1]} and ${names.length - 2} more`;
}

// How many of a chip's overlaps name their files in its tooltip (a mod that
// overlaps dozens of others would otherwise fill the screen).
export const overlapsWithPaths = 3;

// The chip of a mod whose files hide others' ("overrides") or are hidden
// ("hiddenBy"), and its tooltip: the first files of each other mod once
// they are known (by the other mod's id).
export function overlapChip(
  kind: "overrides" | "hiddenBy",
  list: Overlap[],
  nameOf: (id: string) => string,
  shared: Record<string, SharedFiles> = {},
): { label: string; tip: string } {
  const files = count(list.reduce((n, o) => n + o.files, 0), "file");
  const names = someNames(list.map((o) => nameOf(o.id)));
  const label = kind === "overrides" ? `Overrides ${files} of ${names}` : `${files} hidden by ${names}`;
  const tip = list
    .map((o) => {
      const head =
        kind === "overrides"
          ? `The game takes ${count(o.files, "file")} from this mod, not from ${nameOf(o.id)}`
          : `The game takes ${count(o.files, "file")} from ${nameOf(o.id)}, higher in the list`;
      const paths = shared[o.id]?.paths;
      if (!paths?.length) return head + ".";
      const more = o.files - paths.length;
      return [head + ":", ...paths, ...(more > 0 ? [`…and ${more} more`] : [])].join("\n");
    })
    .join("\n\n");
  return { label, tip };
}
