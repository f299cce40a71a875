// GameBanana's mods and sounds: search, sort, categories and a grid that
// loads further pages as its end comes near.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { act, api, notConnected, showFailure } from "../../api";
import { date } from "../../format";
import { counted } from "./counted";
import { state, update, useStore } from "../../store";
import type { Category, Model } from "../../tags";
import { Picture } from "../../ui/picture";
import { Empty, Ghosts } from "./catalog";
import { Chip, GBCategoryChip } from "./chips";
import { ensureQuery, pager, settle } from "./gbload";
import { openGBDetails } from "./gbdetails";
import { loadCategories } from "./nav";
import { SORTS } from "./state";
import type { BrowseItem, ModDetails } from "./types";

// Further pages load while the marker below the grid is this close to the
// visible area.
const nearPx = 400;

// Install from a tile: an item with several files opens its details so the
// user picks one; otherwise its newest file goes in.
async function installItem(item: BrowseItem): Promise<void> {
  let d: ModDetails;
  try {
    d = await api<ModDetails>(`browse/item?model=${item.model}&id=${item.id}`);
  } catch (e) {
    showFailure(e);
    return;
  }
  if (d.files.length > 1) {
    openGBDetails(item.model, item.id);
    return;
  }
  await act("gamebanana/add", { model: item.model, gbId: item.id, fileId: 0 }, `${d.name} installed`, { quiet: true });
}

// One item; `blur` hides a mature picture, `tree` colours the category.
function Tile({ item, installed, blur, tree }: { item: BrowseItem; installed: boolean; blur: boolean; tree?: Category[] }) {
  const [busy, setBusy] = useState(false);
  const mature = item.nsfw && blur;
  const details = () => openGBDetails(item.model, item.id);
  return (
    <article class="br-tile">
      <button type="button" class="br-pic" onClick={details} aria-label={"Details of " + item.name}>
        <Picture url={item.thumb} name={item.name} class={mature ? "br-blur" : ""} />
        {mature && (
          <span class="br-mature">
            <Chip kind="access" text="Mature" />
          </span>
        )}
      </button>
      <div class="br-body">
        <div class="br-chips">
          <GBCategoryChip category={item.category} model={item.model} tree={tree} />
        </div>
        <div class="br-title">
          <span class="br-name">{item.name}</span>
        </div>
        <div class="br-meta">by {item.author || "unknown"}</div>
        <div class="br-stats">
          <span>{counted(item.likes, "like")}</span>
          <span>{counted(item.views, "view")}</span>
          {item.updated > 0 && <span title="Last update">{date(item.updated)}</span>}
        </div>
        <div class="br-actions">
          {busy ? (
            <span class="br-busy" role="status">
              <span class="spinner" aria-hidden="true" />
              Installing
            </span>
          ) : installed ? (
            <span class="br-installed">Installed</span>
          ) : (
            <button
              type="button"
              class="btn primary small"
              onClick={() => {
                setBusy(true);
                void installItem(item).finally(() => setBusy(false));
              }}
            >
              Install
            </button>
          )}
          <span class="grow" />
          <button type="button" class="btn small" onClick={details}>
            Details
          </button>
        </div>
      </div>
    </article>
  );
}

// The nearest ancestor that scrolls, the area the marker must come near.
function scroller(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if ((o === "auto" || o === "scroll") && p.scrollHeight > p.clientHeight) return p;
  }
  return null;
}

function nearEnd(marker: HTMLElement): boolean {
  const root = scroller(marker);
  const bottom = root ? root.getBoundingClientRect().bottom : window.innerHeight;
  return marker.getBoundingClientRect().top - bottom <= nearPx;
}

function Toolbar({ model }: { model: Model }) {
  const { B } = useStore();
  const cats = B.cats[model] ?? [];
  const searching = B.typed.trim() !== "";
  return (
    <div class="br-toolbar">
      <input
        type="search"
        class="input br-search"
        placeholder={"Search " + (model === "Sound" ? "sounds" : "mods")}
        aria-label={"Search " + (model === "Sound" ? "sounds" : "mods")}
        value={B.typed}
        onInput={(e) => {
          const v = (e.currentTarget as HTMLInputElement).value;
          update((s) => {
            s.B.typed = v;
          });
          settle.push(v);
        }}
      />
      <select
        class="input"
        aria-label="Sort"
        value={B.sort}
        onChange={(e) =>
          update((s) => {
            s.B.sort = (e.currentTarget as HTMLSelectElement).value;
          })
        }
      >
        {SORTS.map(([v, label]) => (
          <option key={v} value={v}>
            {label}
          </option>
        ))}
      </select>
      <select
        class="input"
        aria-label="Category"
        value={String(B.cat)}
        disabled={searching}
        onChange={(e) =>
          update((s) => {
            s.B.cat = Number((e.currentTarget as HTMLSelectElement).value);
          })
        }
      >
        <option value="0">All categories</option>
        {cats.map((c) => [
          <option key={c.id} value={String(c.id)}>
            {c.name}
          </option>,
          ...(c.children ?? []).map((ch) => (
            <option key={ch.id} value={String(ch.id)}>
              {"\u00a0\u00a0\u00a0\u00a0" + ch.name}
            </option>
          )),
        ])}
      </select>
      {searching && <span class="br-hint">Search looks in every category.</span>}
    </div>
  );
}

export function GBGrid({ model }: { model: Model }) {
  const s = useStore();
  const { B } = s;
  const list = B.list;
  const marker = useRef<HTMLDivElement>(null);
  const S = s.S;
  const blur = !S?.settings.showMature;
  const tree = B.cats[model];
  // Installed items by model and id, from the live status.
  const installed = (S?.mods ?? []).filter((m) => m.source === "gamebanana").map((m) => (m.gbModel === "Sound" ? "Sound" : "Mod") + m.gbId);
  const installedKey = installed.join(",");
  // The tiles are redrawn only when what they show changes.
  const tiles = useMemo(
    () =>
      list.items.map((it) => (
        <Tile key={it.model + it.id} item={it} installed={S ? installed.includes(it.model + it.id) : it.installed} blur={blur} tree={tree} />
      )),
    [list.items, installedKey, blur, tree, !S],
  );

  useEffect(() => {
    void loadCategories(model);
  }, [model]);
  useEffect(() => {
    ensureQuery(model);
  }, [model, B.sort, B.cat, B.q]);

  // Load more while the marker is near: on scroll (through the observer)
  // and after every page, since a page may not fill the view.
  const check = () => {
    const m = marker.current;
    const l = state.B.list;
    // A hidden tab has no layout: its marker would always look near.
    if (!m || m.offsetParent === null || l.loading || l.error || !l.more || l.page === 0) return;
    if (nearEnd(m)) pager.next();
  };
  useEffect(() => {
    const m = marker.current;
    if (!m) return;
    const io = new IntersectionObserver(check, { root: scroller(m), rootMargin: `${nearPx}px 0px` });
    io.observe(m);
    const onScroll = () => check();
    window.addEventListener("scroll", onScroll, true);
    return () => {
      io.disconnect();
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [model]);
  useEffect(check, [list]);

  let body;
  if (list.page === 0 && list.error) {
    body = (
      <Empty title="Couldn't reach GameBanana." text={list.error === notConnected ? "" : list.error}>
        <button type="button" class="btn small" onClick={() => pager.retry()}>
          Try again
        </button>
      </Empty>
    );
  } else if (list.page === 0) {
    body = <Ghosts n={8} />;
  } else if (list.items.length === 0 && !list.more) {
    body = <Empty title="Nothing found" text="Try other words or another category." />;
  } else {
    body = (
      <>
        <div class="br-grid">{tiles}</div>
        <div class="br-end">
          {list.loading ? (
            <span class="spinner" aria-label="Loading" />
          ) : list.error ? (
            <>
              <span>Couldn't reach GameBanana.</span>
              <button type="button" class="btn small" onClick={() => pager.retry()}>
                Try again
              </button>
            </>
          ) : !list.more ? (
            "That's all of them."
          ) : null}
        </div>
      </>
    );
  }
  return (
    <>
      <Toolbar model={model} />
      {body}
      <div ref={marker} class="br-marker" aria-hidden="true" />
    </>
  );
}
