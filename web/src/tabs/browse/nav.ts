// Moving around the Browse tab from elsewhere: a source, a tag, a category.
import { api } from "../../api";
import { setTab, state, update } from "../../store";
import { categoryId, tagTarget, type Category, type Model } from "../../tags";
import { closeAllDialogs } from "../../ui/dialog";
import { isGBSource } from "./state";
import { settle } from "./gbload";

const loadingCats = new Map<Model, Promise<Category[]>>();

// The category tree of a model, fetched once; a failure leaves only "All
// categories" and is asked again next time.
export function loadCategories(model: Model): Promise<Category[]> {
  const have = state.B.cats[model];
  if (have) return Promise.resolve(have);
  let p = loadingCats.get(model);
  if (!p) {
    p = api<Category[]>("browse/categories?model=" + model).then(
      (cats) => {
        const list = Array.isArray(cats) ? cats : [];
        update((s) => {
          s.B.cats[model] = list;
        });
        loadingCats.delete(model);
        return list;
      },
      () => {
        loadingCats.delete(model);
        return [];
      },
    );
    loadingCats.set(model, p);
  }
  return p;
}

// Shows a source of the Browse tab. Switching between GameBanana's mods and
// sounds starts from all categories without a search.
export function chooseSource(key: string): void {
  settle.cancel();
  update((s) => {
    const b = s.B;
    if (b.source !== key && isGBSource(key)) {
      b.cat = 0;
      b.q = "";
      b.typed = "";
    }
    b.source = key;
    b.tag = "";
  });
}

function toBrowse(): void {
  closeAllDialogs();
  setTab("browse");
}

// Shows GameBanana's `model` in the first category of `names` that its
// tree knows (all categories when none). The tree comes first, so the list
// asks GameBanana once, for the right category.
export async function showGB(model: Model, names: string[]): Promise<void> {
  toBrowse();
  const tree = names.length ? await loadCategories(model) : [];
  let id = 0;
  for (const n of names) if (!id) id = categoryId(tree, n);
  chooseSource(model);
  update((s) => {
    s.B.cat = id;
    s.B.q = "";
    s.B.typed = "";
  });
}

// A catalog tag: similar mods on GameBanana, or our own mods with the tag.
export function followTag(tag: string): void {
  const t = tagTarget(tag);
  if (t.kind === "gb") {
    void showGB(t.model, t.category ? [t.category] : []);
    return;
  }
  toBrowse();
  chooseSource("Tovrik");
  update((s) => {
    s.B.tag = tag;
  });
}

// A GameBanana category chip, "Root" or "Root / Child": the child when the
// tree knows it, else the root.
export function followGBCategory(model: Model, category: string): void {
  const parts = category.split(" / ");
  void showGB(model, parts.length > 1 ? [parts.slice(1).join(" / "), parts[0]!] : [category]);
}

// Shows one of the catalog sources ("Tovrik" or "repo:" + an id).
export function showCatalogSource(key = "Tovrik"): void {
  toBrowse();
  chooseSource(key);
}
