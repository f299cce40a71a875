// Tag chips: a pill in the colour of the tag's kind. A click leads to
// similar mods (on GameBanana or in our own catalog).
import { gbKind, tagKind, tagTooltip, type Category, type Kind } from "../../tags";
import { followGBCategory, followTag } from "./nav";

export function Chip({ kind, text, title, onClick }: { kind: Kind; text: string; title?: string; onClick?: () => void }) {
  const cls = "chip k-" + kind;
  const body = text;
  if (!onClick) return <span class={cls} title={title}>{body}</span>;
  return (
    <button
      type="button"
      class={cls + " link"}
      title={title}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {body}
    </button>
  );
}

export function TagChip({ tag }: { tag: string }) {
  return <Chip kind={tagKind(tag)} text={tag} title={tagTooltip(tag)} onClick={() => followTag(tag)} />;
}

// A GameBanana item's category; a click shows that category of its source.
export function GBCategoryChip({ category, model, tree }: { category: string; model: string; tree?: Category[] }) {
  if (!category) return null;
  const m = model === "Sound" ? "Sound" : "Mod";
  const noun = m === "Sound" ? "sounds" : "mods";
  return (
    <Chip
      kind={gbKind(category, m, tree)}
      text={category}
      title={`Find more ${category} ${noun}`}
      onClick={() => followGBCategory(m, category)}
    />
  );
}
