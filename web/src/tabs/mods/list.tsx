// The "Your mods" card: the list in load order with ticks, dragging and
// the card's own buttons.
import { Component } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { act } from "../../api";
import { count } from "../../format";
import { setTab, state, update, useStore } from "../../store";
import { checkAll } from "../../ui/check";
import type { ModView, Status } from "../../types";
import { openMenu, type MenuItem } from "../../ui/menu";
import { bulk, deleteForeignAll, removeMany, setOrder } from "./actions";
import { isImported, isOwnFile, moveBefore } from "./describe";
import { ModRow, type DragProps } from "./row";
import { slots } from "./window";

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

// A list of a few hundred mods builds only the rows in view and this much
// above and below; the rest stand as empty gaps of their height.
const MARGIN = 400;
const heights = new Map<string, number>(); // last seen height of each row, by mod id
let guess = 61; // the height of a row never built yet: the average of those seen
let focusedId: string | null = null; // the row holding the focus stays built
let focusNext: { id: string; last: boolean } | null = null; // Tab is moving into a row not built

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (/auto|scroll/.test(getComputedStyle(p).overflowY)) return p;
  }
  return null;
}

// The part of the list in view, in pixels from its top.
function viewOf(list: HTMLElement, scroller: HTMLElement | null): { top: number; bottom: number } {
  const top = (scroller ? scroller.getBoundingClientRect().top : 0) - list.getBoundingClientRect().top;
  return { top, bottom: top + (scroller ? scroller.clientHeight : innerHeight) };
}

const tabStops = (row: Element) => [...row.querySelectorAll<HTMLElement>("input, button")];
const builtRow = (list: HTMLElement, id: string) => list.querySelector<HTMLElement>(`.mod-row[data-id="${CSS.escape(id)}"]`);

function WindowedRows({ mods, S, ids, selected, ctx }: { mods: ModView[]; S: Status; ids: string[]; selected: Set<string>; ctx: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const view = useRef({ top: 0, bottom: innerHeight });
  const [, redraw] = useState(0);

  // Follows the scrolling and the window's size, and learns the rows'
  // real heights as they are built, so the gaps keep the scrollbar true.
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<Element>()).current;
  useEffect(() => {
    const list = ref.current!;
    const scroller = scrollParent(list);
    let frame = 0;
    const follow = () => {
      frame ||= requestAnimationFrame(() => {
        frame = 0;
        view.current = viewOf(list, scroller);
        redraw((n) => n + 1);
      });
    };
    follow();
    const target = scroller ?? window;
    target.addEventListener("scroll", follow, { passive: true });
    addEventListener("resize", follow);
    observer.current = new ResizeObserver((entries) => {
      let changed = false;
      for (const e of entries) {
        const id = (e.target as HTMLElement).dataset.id!;
        const h = e.borderBoxSize[0]?.blockSize ?? (e.target as HTMLElement).offsetHeight;
        if (h > 0 && Math.abs((heights.get(id) ?? guess) - h) > 0.5) changed = true;
        if (h > 0) heights.set(id, h);
      }
      if (!changed) return;
      let sum = 0;
      for (const h of heights.values()) sum += h;
      guess = sum / heights.size;
      follow();
    });
    return () => {
      cancelAnimationFrame(frame);
      target.removeEventListener("scroll", follow);
      removeEventListener("resize", follow);
      observer.current?.disconnect();
      observed.clear();
    };
  }, []);

  useLayoutEffect(() => {
    const list = ref.current!;
    const ro = observer.current;
    if (ro) {
      for (const row of observed) {
        if (!row.isConnected) {
          ro.unobserve(row);
          observed.delete(row);
        }
      }
      for (const row of list.querySelectorAll(".mod-row")) {
        if (!observed.has(row)) {
          ro.observe(row);
          observed.add(row);
        }
      }
    }
    if (focusNext) {
      const row = builtRow(list, focusNext.id);
      const stops = row ? tabStops(row) : [];
      const stop = focusNext.last ? stops[stops.length - 1] : stops[0];
      focusNext = null;
      stop?.focus();
    }
  });

  if (heights.size > 4 * mods.length + 400) heights.clear(); // ids long gone
  const pinned = [focusedId, dragId, focusNext?.id].map((id) => (id ? ids.indexOf(id) : -1));
  const built = slots(
    mods.map((m) => heights.get(m.id) ?? guess),
    view.current,
    MARGIN,
    pinned,
  );

  // Tab from the last stop of a row goes to the next row even when that
  // row isn't built yet (and Shift+Tab likewise to the one before).
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || e.altKey || e.ctrlKey || e.metaKey) return;
    const list = ref.current!;
    const row = (e.target as HTMLElement).closest<HTMLElement>(".mod-row");
    if (!row) return;
    const stops = tabStops(row);
    const at = stops.indexOf(e.target as HTMLElement);
    const leaving = e.shiftKey ? at === 0 : at === stops.length - 1;
    const next = ids[ids.indexOf(row.dataset.id!) + (e.shiftKey ? -1 : 1)];
    if (!leaving || !next || builtRow(list, next)) return;
    e.preventDefault();
    focusNext = { id: next, last: e.shiftKey };
    redraw((n) => n + 1);
  };

  return (
    <div
      class="mod-list"
      ref={ref}
      onKeyDown={onKeyDown}
      onFocusIn={(e) => (focusedId = (e.target as HTMLElement).closest<HTMLElement>(".mod-row")?.dataset.id ?? null)}
      onFocusOut={(e) => {
        if (!ref.current?.contains(e.relatedTarget as Node | null)) focusedId = null;
      }}
    >
      {built.map((slot, k) =>
        "row" in slot ? (
          <Row
            key={mods[slot.row]!.id}
            m={mods[slot.row]!}
            S={S}
            ids={ids}
            ticked={selected.has(mods[slot.row]!.id)}
            over={overId === mods[slot.row]!.id}
            json={JSON.stringify(mods[slot.row])}
            ctx={ctx}
          />
        ) : (
          <div key={"\0gap" + k} class="rows-gap" style={{ height: slot.gap + "px" }} />
        ),
      )}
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
  );
}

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
        <button class="btn small" onClick={() => void checkAll()}>
          Check for updates
        </button>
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
        <WindowedRows mods={mods} S={S} ids={ids} selected={s.selected} ctx={ctx} />
      )}
      {mods.length >= 2 && <p class="hint">Mods higher up win when two change the same thing. Drag to reorder.</p>}
    </section>
  );
}
