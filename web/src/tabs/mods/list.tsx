// The "Your mods" card: the list in load order with ticks, dragging and
// the card's own buttons.
import { Component } from "preact";
import { act } from "../../api";
import { count } from "../../format";
import { setTab, state, update, useStore } from "../../store";
import type { ModView, Status } from "../../types";
import { openMenu, type MenuItem } from "../../ui/menu";
import { bulk, deleteForeignAll, removeMany, setOrder } from "./actions";
import { isImported, isOwnFile, moveBefore } from "./describe";
import { ModRow, type DragProps } from "./row";

// While a row is dragged the list keeps the order it had when the drag
// began, whatever the status polls say meanwhile.
let frozen: ModView[] | null = null;
let dragId: string | null = null;
let overId: string | null = null; // the row a drag is over, or "end"

function cardMenu(mods: ModView[], foreign: number): MenuItem[] {
  const off = mods.filter((m) => !m.enabled);
  const imported = mods.filter(isImported);
  const own = mods.filter(isOwnFile);
  return [
    { label: "Turn all on", run: () => void bulk(off, "enable"), disabled: off.length === 0 },
    { label: "Turn all off", run: () => void bulk(mods, "disable"), disabled: mods.length === 0 },
    { separator: true },
    { label: `Remove imported mods (${imported.length})`, run: () => void removeMany(imported), danger: true, disabled: imported.length === 0 },
    { label: `Remove your own files (${own.length})`, run: () => void removeMany(own), danger: true, disabled: own.length === 0 },
    {
      label: `Delete files the loader didn't install (${foreign})`,
      run: () => void deleteForeignAll(foreign),
      danger: true,
      disabled: foreign === 0,
    },
    { separator: true },
    { label: "Open the mods folder", run: () => void act("open-folder", {}, "", { quiet: true }) },
  ];
}

function SelectionBar({ mods }: { mods: ModView[] }) {
  const s = useStore();
  const picked = mods.filter((m) => s.selected.has(m.id));
  if (picked.length === 0) return null;
  return (
    <div class="selbar" role="toolbar" aria-label="Selected mods">
      <span>{picked.length} selected</span>
      <button class="btn small" onClick={() => void bulk(picked, "enable")}>
        Turn on
      </button>
      <button class="btn small" onClick={() => void bulk(picked, "disable")}>
        Turn off
      </button>
      <button class="btn small danger" onClick={() => void removeMany(picked)}>
        Remove
      </button>
      <button class="btn small" onClick={() => update((st) => st.selected.clear())}>
        Clear
      </button>
    </div>
  );
}

// Each row draws again only when what it shows changed: its mod, its tick,
// the drop mark, or what the row reads from elsewhere in the status (the
// load order, names, tags and repositories), kept in `ctx`.
interface RowProps {
  m: ModView;
  S: Status;
  ids: string[];
  ticked: boolean;
  over: boolean;
  json: string;
  ctx: string;
}

class Row extends Component<RowProps> {
  override shouldComponentUpdate(n: RowProps): boolean {
    const p = this.props;
    return n.json !== p.json || n.ctx !== p.ctx || n.ticked !== p.ticked || n.over !== p.over;
  }
  override render() {
    const p = this.props;
    return <ModRow m={p.m} S={p.S} ids={p.ids} ticked={p.ticked} over={p.over} drag={drag} />;
  }
}

function rowContext(S: Status, mods: ModView[]): string {
  return JSON.stringify([
    mods.map((m) => [m.id, m.name]),
    S.catalog.map((c) => [c.fullId, c.tags]),
    (S.repos ?? []).map((r) => [r.id, r.name, r.mods.map((c) => [c.fullId, c.tags])]),
  ]);
}

function finishDrag(): void {
  frozen = null;
  dragId = null;
  overId = null;
  update((st) => (st.dragging = false));
}

// One set of drag handlers for every row: they read the drag's own state,
// never a row's props, so a row that didn't redraw still drops right.
const drag: DragProps = {
  start: (id) => {
    dragId = id;
    frozen = state.S?.mods ?? [];
    update((st) => (st.dragging = true));
  },
  enter: (id) => {
    const o = id ?? "end";
    if (o !== overId) {
      overId = o;
      update();
    }
  },
  drop: (before) => {
    const id = dragId;
    const ids = (frozen ?? state.S?.mods ?? []).map((m) => m.id);
    finishDrag();
    if (id) void setOrder(moveBefore(ids, id, before));
  },
  end: finishDrag,
};

export function ModList() {
  const s = useStore();
  const S = s.S!;
  const mods = s.dragging && frozen ? frozen : S.mods;
  const ids = mods.map((m) => m.id);
  const ctx = rowContext(S, mods);
  const allTicked = mods.length > 0 && mods.every((m) => s.selected.has(m.id));
  return (
    <section class="card" aria-label="Your mods">
      <div class="card-head">
        <h2>Your mods</h2>
        {mods.length > 0 && (
          <button
            class="btn small"
            onClick={() => update((st) => (allTicked ? st.selected.clear() : mods.forEach((m) => st.selected.add(m.id))))}
          >
            {allTicked ? "Select none" : "Select all"}
          </button>
        )}
        <button
          class="btn small"
          disabled={S.gameRunning || !S.gameFound}
          onClick={() => void act("apply", {}, "Your mods are in the game", { quiet: true })}
        >
          Apply changes
        </button>
        <button
          class="btn small"
          aria-label="More"
          onClick={(e) => openMenu(e.currentTarget as HTMLElement, cardMenu(S.mods, S.unknownPaks.length))}
        >
          More ▾
        </button>
      </div>
      <SelectionBar mods={mods} />
      {mods.length === 0 ? (
        <div class="empty">
          <h3>No mods yet</h3>
          <p>Find mods in Browse, ours or from GameBanana, or add a file below.</p>
          <button class="btn primary" onClick={() => setTab("browse")}>
            Browse
          </button>
        </div>
      ) : (
        <div class="mod-list">
          {mods.map((m) => (
            <Row key={m.id} m={m} S={S} ids={ids} ticked={s.selected.has(m.id)} over={overId === m.id} json={JSON.stringify(m)} ctx={ctx} />
          ))}
          <div
            class={"list-end" + (overId === "end" ? " drag-over" : "")}
            onDragOver={(e) => {
              if (!state.dragging) return;
              e.preventDefault();
              drag.enter(null);
            }}
            onDrop={(e) => {
              if (!state.dragging) return;
              e.preventDefault();
              drag.drop(null);
            }}
          />
        </div>
      )}
      {mods.length >= 2 && <p class="hint">Mods higher up win when two change the same thing. Drag to reorder.</p>}
    </section>
  );
}
