// The "Your mods" card: the list in load order with ticks, dragging and
// the card's own buttons.
import { useState } from "preact/hooks";
import { act } from "../../api";
import { count } from "../../format";
import { setTab, state, update, useStore } from "../../store";
import type { ModView } from "../../types";
import { openMenu, type MenuItem } from "../../ui/menu";
import { bulk, deleteForeignAll, removeMany, setOrder } from "./actions";
import { isImported, isOwnFile, moveBefore } from "./describe";
import { ModRow, type DragProps } from "./row";

// While a row is dragged the list keeps the order it had when the drag
// began, whatever the status polls say meanwhile.
let frozen: ModView[] | null = null;
let dragId: string | null = null;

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

export function ModList() {
  const s = useStore();
  const S = s.S!;
  const [over, setOver] = useState<string | null>(null);
  const mods = s.dragging && frozen ? frozen : S.mods;
  const ids = mods.map((m) => m.id);
  const allTicked = mods.length > 0 && mods.every((m) => s.selected.has(m.id));
  const finish = () => {
    frozen = null;
    dragId = null;
    setOver(null);
    update((st) => (st.dragging = false));
  };
  const drag: DragProps = {
    over,
    start: (id) => {
      dragId = id;
      frozen = S.mods;
      update((st) => (st.dragging = true));
    },
    enter: (id) => setOver(id ?? "end"),
    drop: (before) => {
      const id = dragId;
      finish();
      if (id) void setOrder(moveBefore(ids, id, before));
    },
    end: finish,
  };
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
            <ModRow key={m.id} m={m} S={S} ids={ids} ticked={s.selected.has(m.id)} drag={drag} />
          ))}
          <div
            class={"list-end" + (over === "end" ? " drag-over" : "")}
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
