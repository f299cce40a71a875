// The built-in catalog and added repositories: tiles, the tag filter, the
// empty and error states, and the details dialog.
import { useMemo } from "preact/hooks";
import { act } from "../../api";
import { size } from "../../format";
import { isWebLink, openLink } from "../../links";
import { setTab, state, update, useStore } from "../../store";
import type { CatalogView, RepoView } from "../../types";
import { openDialog } from "../../ui/dialog";
import { Picture } from "../../ui/picture";
import { tagKind } from "../../tags";
import { Chip, TagChip } from "./chips";
import { openViewer } from "./viewer";

// Installs and updates under way, by full id: the tile and the details
// dialog both show the spinner.
const running = new Map<string, "Installing" | "Updating">();

async function install(repo: RepoView, m: CatalogView, updating: boolean): Promise<void> {
  if (running.has(m.fullId)) return;
  running.set(m.fullId, updating ? "Updating" : "Installing");
  update();
  const done = `${m.name} ${m.version} ${updating ? "updated" : "installed"}${repo.builtin ? "" : " from " + repo.name}`;
  try {
    if (updating) await act("mods/update", { id: m.fullId }, done, { quiet: true });
    else if (repo.builtin) await act("catalog/install", { id: m.id }, done, { quiet: true });
    else await act("repo/install", { repo: repo.id, id: m.id }, done, { quiet: true });
  } finally {
    running.delete(m.fullId);
    update();
  }
}

function setEnabled(id: string, enabled: boolean): void {
  void act("mods/enable", { id, enabled }, "", { quiet: true });
}

// The installed mod of a catalog entry, if any.
const installedOf = (m: CatalogView) => state.S?.mods.find((x) => x.id === m.fullId);

// Install, or Update with the switch, or Installed with the switch. `on`
// is the installed mod's switch (undefined when it isn't installed).
function Controls({ repo, m, on }: { repo: RepoView; m: CatalogView; on: boolean | undefined }) {
  const busy = running.get(m.fullId);
  if (busy) {
    return (
      <span class="br-busy" role="status">
        <span class="spinner" aria-hidden="true" />
        {busy}
      </span>
    );
  }
  if (!m.installed || on === undefined) {
    return (
      <button type="button" class="btn primary small" onClick={() => void install(repo, m, false)}>
        Install
      </button>
    );
  }
  return (
    <>
      {m.update ? (
        <button type="button" class="btn primary small" onClick={() => void install(repo, m, true)}>
          Update
        </button>
      ) : (
        <span class="br-installed">Installed</span>
      )}
      <input
        type="checkbox"
        role="switch"
        class="switch"
        checked={on}
        aria-label={(on ? "Turn off " : "Turn on ") + m.name}
        title={on ? "On" : "Off"}
        onChange={(e) => setEnabled(m.fullId, (e.currentTarget as HTMLInputElement).checked)}
      />
    </>
  );
}

const firstLine = (s?: string) => (s ?? "").split("\n").find((l) => l.trim() !== "")?.trim() ?? "";

function Tile({ repo, m, on }: { repo: RepoView; m: CatalogView; on: boolean | undefined }) {
  const details = () => openCatalogDetails(m.fullId);
  return (
    <article class="br-tile">
      <button type="button" class="br-pic" onClick={details} aria-label={"Details of " + m.name}>
        <Picture url={m.image} name={m.name} />
      </button>
      <div class="br-body">
        {m.tags && m.tags.length > 0 && (
          <div class="br-chips">
            {m.tags.map((t) => (
              <TagChip key={t} tag={t} />
            ))}
          </div>
        )}
        <div class="br-title">
          <span class="br-name">{m.name}</span>
          <span class="br-version">v{m.version}</span>
        </div>
        <div class="br-desc">{firstLine(m.description)}</div>
        {!repo.builtin && <div class="br-meta">from {repo.name}</div>}
        <div class="br-actions">
          <Controls repo={repo} m={m} on={on} />
          <span class="grow" />
          <button type="button" class="btn small" onClick={details}>
            Details
          </button>
        </div>
      </div>
    </article>
  );
}

export function Ghosts({ n }: { n: number }) {
  return (
    <div class="br-grid" aria-busy="true">
      {Array.from({ length: n }, (_, i) => (
        <div key={i} class="br-tile br-ghost" aria-hidden="true">
          <div class="br-pic" />
          <div class="br-body">
            <div class="br-ghost-line" />
            <div class="br-ghost-line short" />
          </div>
        </div>
      ))}
    </div>
  );
}

export function Empty({ title, text, children }: { title: string; text: string; children?: preact.ComponentChildren }) {
  return (
    <div class="br-empty">
      <div class="br-empty-title">{title}</div>
      <div class="br-empty-text">{text}</div>
      {children && <div class="br-empty-actions">{children}</div>}
    </div>
  );
}

// Fetches the source again: our catalog on its own, added repositories
// through the refresh of every source.
function refresh(repo: RepoView): void {
  void act(repo.builtin ? "catalog/refresh" : "repos/refresh", {}, "", { quiet: true });
}

function openRepoSettings(): void {
  setTab("settings");
  // The Settings tab draws its cards on the next frame.
  requestAnimationFrame(() => document.getElementById("repos-card")?.scrollIntoView({ block: "start" }));
}

// What an empty repository says, by how its last fetch went.
function RepoEmpty({ repo }: { repo: RepoView }) {
  const retry = (
    <>
      <button type="button" class="btn small" onClick={() => refresh(repo)}>
        Try again
      </button>
      {!repo.builtin && (
        <button type="button" class="btn small" onClick={openRepoSettings}>
          Repository settings
        </button>
      )}
    </>
  );
  switch (repo.status) {
    case "key":
      return (
        <Empty title="Key not accepted" text="Check the key for this repository in Settings > Repositories.">
          {retry}
        </Empty>
      );
    case "unreachable":
      return (
        <Empty
          title={repo.builtin ? "Couldn't load our mods" : "Couldn't reach " + repo.name}
          text={repo.error || "Check your internet connection. Your installed mods keep working."}
        >
          {retry}
        </Empty>
      );
    case "invalid":
      return (
        <Empty title="This repository's file has a problem" text={repo.error ?? ""}>
          {retry}
        </Empty>
      );
    case "ok":
      return <Empty title="No mods here yet" text={repo.name + " doesn't list any mods for you."} />;
    default:
      return <Ghosts n={4} />;
  }
}

const sameTag = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function CatalogGrid({ repo }: { repo: RepoView }) {
  const s = useStore();
  const tag = s.B.tag;
  const shown = tag ? repo.mods.filter((m) => m.tags?.some((t) => sameTag(t, tag))) : repo.mods;
  const on = shown.map((m) => installedOf(m)?.enabled);
  // Redrawn only when what the tiles show changes, not on every status.
  const key = JSON.stringify([repo, tag, on, shown.map((m) => running.get(m.fullId) ?? "")]);
  const grid = useMemo(
    () => (
      <div class="br-grid">
        {shown.map((m, i) => (
          <Tile key={m.fullId} repo={repo} m={m} on={on[i]} />
        ))}
      </div>
    ),
    [key],
  );
  if (repo.mods.length === 0) return <RepoEmpty repo={repo} />;
  return (
    <>
      {tag && (
        <div class="br-filter">
          Mods tagged <Chip kind={tagKind(tag)} text={tag} />
          <button
            type="button"
            class="btn small"
            onClick={() =>
              update((st) => {
                st.B.tag = "";
              })
            }
          >
            Show all
          </button>
        </div>
      )}
      {grid}
    </>
  );
}

// The repository view and entry of a full id ("id" in the built-in
// catalog, "repo/id" in an added repository).
function find(fullId: string): { repo: RepoView; m: CatalogView } | null {
  for (const repo of state.S?.repos ?? []) {
    const m = repo.mods.find((x) => x.fullId === fullId);
    if (m) return { repo, m };
  }
  return null;
}

function CatalogDetails({ fullId, close }: { fullId: string; close: () => void }) {
  useStore();
  const found = find(fullId);
  if (!found) {
    return (
      <div class="br-details">
        <Empty title="This mod isn't listed any more" text="Its repository no longer offers it." />
        <div class="actions">
          <button type="button" class="btn" onClick={close}>
            Close
          </button>
        </div>
      </div>
    );
  }
  const { repo, m } = found;
  const names = (m.conflicts ?? []).map((id) => repo.mods.find((x) => x.id === id)?.name ?? id);
  return (
    <div class="br-details">
      <div class="br-details-head">
        <button type="button" class="br-pic big" aria-label="Enlarge the picture" onClick={() => m.image && openViewer([m.image], 0, m.name)}>
          <Picture url={m.image} name={m.name} />
        </button>
        <div class="br-details-info">
          {m.tags && m.tags.length > 0 && (
            <div class="br-chips">
              {m.tags.map((t) => (
                <TagChip key={t} tag={t} />
              ))}
            </div>
          )}
          <h2 class="br-details-name">{m.name}</h2>
          <div class="br-meta">
            {repo.builtin ? "by Tovrik" : "from " + repo.name}
            {" · "}
            <span class="br-version">v{m.version}</span>
            {m.update && m.installed && <> · you have v{m.installed}</>}
            {!!m.size && <> · {size(m.size)}</>}
          </div>
          {m.gameMismatch && <div class="br-warn">Made for an older game version; it may need an update.</div>}
          {names.length > 0 && <div class="br-warn">Doesn't work together with {names.join(", ")}</div>}
          <div class="br-actions">
            <Controls repo={repo} m={m} on={installedOf(m)?.enabled} />
          </div>
        </div>
      </div>
      {m.description && (
        <section>
          <h3>About</h3>
          <p class="br-text">{m.description}</p>
        </section>
      )}
      {m.notes && m.notes.length > 0 && (
        <section>
          <h3>What's new in {m.version}</h3>
          <ul class="br-notes">
            {m.notes.map((n, i) => (
              <li key={i}>{n}</li>
            ))}
          </ul>
        </section>
      )}
      <div class="actions">
        {m.page && isWebLink(m.page) && (
          <button type="button" class="btn" onClick={() => openLink(m.page!)}>
            Open its page
          </button>
        )}
        <button type="button" class="btn" onClick={close}>
          Close
        </button>
      </div>
    </div>
  );
}

export function openCatalogDetails(fullId: string): void {
  openDialog((close) => <CatalogDetails fullId={fullId} close={close} />, { wide: true });
}
