// Rows for the pak files in the game's addons folder that the loader did not
// write, with what each one can become.
import { act } from "../api";
import { count, size } from "../format";
import type { UnknownPak } from "../types";
import { ask } from "./ask";
import { whenText } from "./when";

async function putBack(p: UnknownPak) {
  const mod = p.replaces!.name;
  if (
    await ask({
      title: `Put back ${mod}?`,
      text: `${p.name} is deleted and the loader puts its own copy of ${mod} back.`,
      ok: "Put back",
      destructive: true,
      key: "deleteForeign",
    })
  ) {
    await act("foreign/delete-file", { id: p.name }, `${mod} is back`, { quiet: true });
  }
}

async function keep(p: UnknownPak) {
  if (
    await ask({
      title: "Keep this file?",
      text: `The loader takes ${p.name} over as a mod of its own and turns off ${p.replaces?.name ?? "the mod it replaced"}.`,
      ok: "Keep it",
      key: "keepForeign",
    })
  ) {
    await act("foreign/keep", { id: p.name }, (a) => `Kept as ${a.name}`, { quiet: true });
  }
}

async function importFile(p: UnknownPak) {
  if (
    await ask({
      title: `Import ${p.name}?`,
      text: "The loader takes the file over as one of your mods, so it keeps its place among them.",
      ok: "Import",
      key: "import",
    })
  ) {
    await act("foreign/keep", { id: p.name }, (a) => `Imported as ${a.name}`, { quiet: true });
  }
}

async function deleteFile(p: UnknownPak) {
  if (
    await ask({
      title: `Delete ${p.name}?`,
      text: "The file is deleted from the game's addons folder.",
      ok: "Delete",
      destructive: true,
      key: "deleteForeign",
    })
  ) {
    await act("foreign/delete-file", { id: p.name }, `${p.name} deleted`, { quiet: true });
  }
}

export function ForeignRow({ p }: { p: UnknownPak }) {
  const facts: string[] = [size(p.size)];
  const when = whenText(p.modified);
  if (when) facts.push("changed " + when);
  const inside = p.contents
    ? "Inside: " + count(p.contents.files, "file") + (p.contents.folders?.[0] ? " · " + p.contents.folders[0] : "")
    : "";
  return (
    <div class="foreign-row" data-name={p.name}>
      <div class="foreign-text">
        <div class="foreign-name">{p.name}</div>
        <div class="muted small">
          {facts.join(" · ")}
          {p.replaces && <> · It replaced {p.replaces.name}</>}
        </div>
        {inside && <div class="muted small">{inside}</div>}
      </div>
      <div class="foreign-actions">
        {p.replaces ? (
          <>
            <button class="btn small" onClick={() => void putBack(p)}>
              Put back {p.replaces.name}
            </button>
            <button class="btn small" onClick={() => void keep(p)}>
              Keep this file
            </button>
          </>
        ) : (
          <>
            <button class="btn small" onClick={() => void importFile(p)}>
              Import
            </button>
            <button class="btn small danger" onClick={() => void deleteFile(p)}>
              Delete
            </button>
          </>
        )}
      </div>
    </div>
  );
}
