// Tag colours and where a tag leads. Catalog tags and GameBanana categories
// share one set of kinds; each kind has a colour in the style sheet
// (.chip.k-<kind>).

export type Kind = "hud" | "theme" | "video" | "social" | "menus" | "access" | "tool" | "retired" | "other";

// A GameBanana category as GET browse/categories answers it.
export interface Category {
  id: number;
  name: string;
  count: number;
  children?: Category[];
}

export type Model = "Mod" | "Sound";

const TAG_KINDS: Record<string, Kind> = {
  hud: "hud",
  editor: "hud",
  layouts: "hud",
  theme: "theme",
  "add-on": "theme",
  video: "video",
  settings: "video",
  social: "social",
  steam: "social",
  menus: "menus",
  "new players": "menus",
  accessibility: "access",
  tool: "tool",
  "auto-update": "tool",
  retired: "retired",
};

const key = (s: string) => s.trim().toLowerCase();

// The kind of a catalog tag; tags the page doesn't know are plain grey.
export function tagKind(tag: string): Kind {
  return TAG_KINDS[key(tag)] ?? "other";
}

const GB_ROOT_KINDS: Record<string, Kind> = {
  hud: "hud",
  skins: "theme",
  "model replacement": "theme",
  "gameplay modifications": "tool",
  "quality of life/fixes": "tool",
};

// The root of a GameBanana category: the part before " / " when the item
// names both, else the parent found in the category tree, else itself.
export function rootCategory(category: string, tree?: Category[]): string {
  const cut = category.indexOf(" / ");
  if (cut >= 0) return category.slice(0, cut);
  const k = key(category);
  for (const root of tree ?? []) {
    if (key(root.name) === k) return root.name;
    if (root.children?.some((c) => key(c.name) === k)) return root.name;
  }
  return category;
}

// GameBanana categories in the catalog's colours: every sound is social; a
// mod by its root category.
export function gbKind(category: string, model: string, tree?: Category[]): Kind {
  if (model === "Sound") return "social";
  return GB_ROOT_KINDS[key(rootCategory(category, tree))] ?? "retired";
}

// Where a click on a catalog tag leads: similar mods on GameBanana, or the
// built-in catalog filtered by the tag.
export type TagTarget =
  | { kind: "gb"; model: Model; category: string | null }
  | { kind: "own"; tag: string };

const TAG_TARGETS: Record<string, { model: Model; category: string | null }> = {
  hud: { model: "Mod", category: "HUD" },
  editor: { model: "Mod", category: "HUD" },
  layouts: { model: "Mod", category: "HUD" },
  theme: { model: "Mod", category: "Skins" },
  "add-on": { model: "Mod", category: "Skins" },
  social: { model: "Sound", category: null },
  steam: { model: "Sound", category: null },
  menus: { model: "Mod", category: "Quality of Life/Fixes" },
  "new players": { model: "Mod", category: "Quality of Life/Fixes" },
  video: { model: "Mod", category: "Quality of Life/Fixes" },
  settings: { model: "Mod", category: "Quality of Life/Fixes" },
  tool: { model: "Mod", category: "Quality of Life/Fixes" },
  "auto-update": { model: "Mod", category: "Quality of Life/Fixes" },
};

export function tagTarget(tag: string): TagTarget {
  const t = TAG_TARGETS[key(tag)];
  return t ? { kind: "gb", ...t } : { kind: "own", tag };
}

// The tooltip of a tag chip, saying where a click leads.
export function tagTooltip(tag: string): string {
  const t = tagTarget(tag);
  if (t.kind === "own") return `Show our ${tag} mods`;
  return `Find more ${tag} ${t.model === "Sound" ? "sounds" : "mods"}`;
}

// The id of a category named `name` (roots first, letter case ignored);
// 0, all categories, when there is none.
export function categoryId(tree: Category[], name: string | null): number {
  if (!name) return 0;
  const k = key(name);
  const root = tree.find((c) => key(c.name) === k);
  if (root) return root.id;
  for (const r of tree) {
    const child = r.children?.find((c) => key(c.name) === k);
    if (child) return child.id;
  }
  return 0;
}
