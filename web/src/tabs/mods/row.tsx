// One installed mod in the list: tick, grip, picture, name and what applies
// to it, then its update button, switch and menu.
import { useState } from "preact/hooks";
import { TagChip, GBCategoryChip } from "../browse/chips";
import { api } from "../../api";
import { state, update } from "../../store";
import type { ModView, Overlap, SharedFiles, Status } from "../../types";
import { openMenu, type MenuItem } from "../../ui/menu";
import { Picture } from "../../ui/picture";
import { openLink } from "../../links";
import { checkOne } from "../../ui/check";
import { openConfig } from "./config";
import { hasDetails, openDetails, removeOne, setEnabled, setOrder, updateMod } from "./actions";
import { capitalised, catalogEntry, isOwnFile, moveBefore, moveBy, overlapChip, overlapsWithPaths, sourceLabel } from "./describe";

const nameIn = (S: Status) => (id: string) => S.mods.find((x) => x.id === id)?.name ?? id;

function rowMenu(m: ModView, ids: string[], S: Status): MenuItem[] {
  const i = ids.indexOf(m.id);
  const last = ids.length - 1;
  const move = (how: "top" | "up" | "down" | "bottom") => () => void setOrder(moveBy(ids, m.id, how));
  const items: MenuItem[] = [];
  if (m.update) items.push({ label: "Update to " + m.update, run: () => void updateMod(m) });
  if (m.source !== "local") items.push({ label: "Check for updates", run: () => void checkOne(m, updateMod) });
  if (m.config) items.push({ label: "Change its game settings", run: () => openConfig(m) });
  if (hasDetails(m) && !isOwnFile(m)) items.push({ label: "Details", run: () => openDetails(m) });
  if (m.page) items.push({ label: "Open its web page", run: () => openLink(m.page!) });
  // A mod whose files another one hides wins them back above it.
  for (const o of m.hiddenBy ?? []) {
    items.push({ label: "Move above " + nameIn(S)(o.id), run: () => void setOrder(moveBefore(ids, m.id, o.id)) });
  }
  items.push(
    { label: "Move to the top", run: move("top"), disabled: i <= 0 },
    { label: "Move up", run: move("up"), disabled: i <= 0 },
    { label: "Move down", run: move("down"), disabled: i >= last },
    { label: "Move to the bottom", run: move("bottom"), disabled: i >= last },
    { separator: true },
    { label: "Remove", run: () => void removeOne(m), danger: true },
  );
  return items;
}

// A chip of the mods on one side of a mod's shared files. The status view
// only counts the files; the first of them are asked for when the pointer
// or the focus reaches the chip, and asked again once the counts change.
function OverlapChip({ m, kind, list, nameOf }: { m: ModView; kind: "overrides" | "hiddenBy"; list: Overlap[]; nameOf: (id: string) => string }) {
  const counts = list.map((o) => `${o.id}:${o.files}`).join(" ");
  const [known, setKnown] = useState<{ counts: string; byId: Record<string, SharedFiles> }>({ counts, byId: {} });
  const byId = known.counts === counts ? known.byId : {};
  const load = () => {
    for (const o of list.slice(0, overlapsWithPaths)) {
      if (byId[o.id]) continue;
      const q = `mods/shared?id=${encodeURIComponent(m.id)}&other=${encodeURIComponent(o.id)}`;
      api<SharedFiles>(q)
        .then((got) => setKnown((k) => ({ counts, byId: { ...(k.counts === counts ? k.byId : {}), [o.id]: got } })))
        // The tooltip keeps its counts: an order changed meanwhile brings new ones.
        .catch(() => {});
    }
  };
  const { label, tip } = overlapChip(kind, list, nameOf, byId);
  return (
    <span class={"chip overlap " + (kind === "hiddenBy" ? "warn" : "plain")} title={tip} tabIndex={0} onMouseEnter={load} onFocus={load}>
      {label}
    </span>
  );
}

function Facts({ m, S }: { m: ModView; S: Status }) {
  const entry = catalogEntry(m, S);
  const nameOf = nameIn(S);
  const names = (m.conflicts ?? []).map(nameOf);
  return (
    <div class="mod-meta">
      <span>{sourceLabel(m, S)}</span>
      {m.version && <span class="version">v{m.version}</span>}
      {entry?.tags?.map((t) => <TagChip key={t} tag={t} />)}
      {m.source === "gamebanana" && m.category && <GBCategoryChip category={m.category} model={m.gbModel ?? "Mod"} />}
      {m.config && <span class="chip info">Game settings</span>}
      {m.gbPinned && <span class="chip plain">Kept on this file</span>}
      {m.update && <span class="chip good">Update available</span>}
      {m.hiddenBy?.length ? <OverlapChip key="hiddenBy" m={m} kind="hiddenBy" list={m.hiddenBy} nameOf={nameOf} /> : null}
      {m.overrides?.length ? <OverlapChip key="overrides" m={m} kind="overrides" list={m.overrides} nameOf={nameOf} /> : null}
      {m.waiting && <span class="warn">{capitalised(m.waiting)}</span>}
      {m.themes && <span class={m.themesOn ? "" : "warn"}>{m.themes}</span>}
      {names.length > 0 && <span class="warn">Doesn't work with {names.join(", ")}</span>}
    </div>
  );
}

export interface DragProps {
  start: (id: string) => void;
  enter: (id: string | null) => void;
  drop: (before: string | null) => void;
  end: () => void;
}

// Rows take what they show from the list, which decides when they redraw:
// a row subscribing to the store itself would redraw 200 times per status.
export function ModRow({ m, S, ids, ticked, over, drag }: { m: ModView; S: Status; ids: string[]; ticked: boolean; over: boolean; drag: DragProps }) {
  const clickable = hasDetails(m);
  return (
    <div
      class={"mod-row" + (m.enabled ? "" : " off") + (ticked ? " ticked" : "") + (over ? " drag-over" : "")}
      data-id={m.id}
      draggable
      onDragStart={(e) => {
        e.dataTransfer?.setData("application/x-tov-mod", m.id);
        if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
        drag.start(m.id);
      }}
      onDragOver={(e) => {
        if (!state.dragging) return;
        e.preventDefault();
        drag.enter(m.id);
      }}
      onDrop={(e) => {
        if (!state.dragging) return;
        e.preventDefault();
        drag.drop(m.id);
      }}
      onDragEnd={() => drag.end()}
    >
      <input
        type="checkbox"
        aria-label={"Select " + m.name}
        checked={ticked}
        onChange={(e) => {
          const on = (e.target as HTMLInputElement).checked;
          update((st) => (on ? st.selected.add(m.id) : st.selected.delete(m.id)));
        }}
      />
      <span class="grip" title="Drag to reorder" aria-hidden="true">
        ⋮⋮
      </span>
      {clickable ? (
        <button class="pic-btn" aria-label={"Details of " + m.name} onClick={() => openDetails(m)}>
          <Picture url={m.image} name={m.name} own={isOwnFile(m)} />
        </button>
      ) : (
        <Picture url={m.image} name={m.name} own={isOwnFile(m)} />
      )}
      <div class="mod-text">
        {clickable ? (
          <button class="mod-name" onClick={() => openDetails(m)}>
            {m.name}
          </button>
        ) : (
          <div class="mod-name">{m.name}</div>
        )}
        <Facts m={m} S={S} />
      </div>
      <div class="mod-side">
        {m.update && (
          <button class="btn small primary" onClick={() => void updateMod(m)}>
            Update
          </button>
        )}
        <input
          type="checkbox"
          class="switch"
          role="switch"
          aria-label={(m.enabled ? "Turn off " : "Turn on ") + m.name}
          checked={m.enabled}
          onChange={(e) => void setEnabled(m, (e.target as HTMLInputElement).checked)}
        />
        <button
          class="btn ghost icon"
          aria-label={"More for " + m.name}
          title="More"
          onClick={(e) => openMenu(e.currentTarget as HTMLElement, rowMenu(m, ids, S))}
        >
          ⋯
        </button>
      </div>
    </div>
  );
}
