// A mod's game settings: the variables its settings file sets, grouped by
// section, each changed at once.
import { Fragment } from "preact";
import { useEffect, useState } from "preact/hooks";
import { api, showFailure } from "../../api";
import type { ConfigEntry, ModView } from "../../types";
import { openDialog } from "../../ui/dialog";

const isFlag = (v: string | undefined) => v === "true" || v === "false";

// What the user changed: a value of their own that isn't the mod's.
const changed = (e: ConfigEntry) => e.set !== undefined && e.set !== e.value;

export function matches(e: ConfigEntry, text: string): boolean {
  const t = text.trim().toLowerCase();
  if (!t) return true;
  return [e.key, e.note ?? "", e.section ?? ""].some((x) => x.toLowerCase().includes(t));
}

function Control({ e, send }: { e: ConfigEntry; send: (v: string | null) => void }) {
  const current = e.set ?? e.value;
  const [text, setText] = useState(current);
  useEffect(() => setText(current), [current]);
  if (e.off && e.set === undefined) {
    return (
      <button class="btn small" onClick={() => send(e.value)}>
        Use {e.value}
      </button>
    );
  }
  const put = (v: string) => send(v === e.value ? null : v);
  return (
    <div class="cfg-control">
      {isFlag(current) ? (
        <input
          type="checkbox"
          class="switch"
          role="switch"
          aria-label={e.key}
          checked={current === "true"}
          onChange={(ev) => put((ev.target as HTMLInputElement).checked ? "true" : "false")}
        />
      ) : (
        <input
          type="text"
          aria-label={e.key}
          value={text}
          onInput={(ev) => setText((ev.target as HTMLInputElement).value)}
          onChange={(ev) => {
            const v = (ev.target as HTMLInputElement).value.trim();
            // An emptied field goes back to what it said before.
            if (v === "") setText(current);
            else if (v !== current) put(v);
          }}
        />
      )}
      {changed(e) && (
        <button class="btn small" onClick={() => send(null)}>
          Undo
        </button>
      )}
      {e.default !== undefined && current !== e.default && (
        <button class="btn small" onClick={() => put(e.default!)}>
          Game's own
        </button>
      )}
    </div>
  );
}

function ConfigDialog({ m, close }: { m: ModView; close: () => void }) {
  const [entries, setEntries] = useState<ConfigEntry[] | null>(null);
  const [error, setError] = useState("");
  const [search, setSearch] = useState("");
  const [mine, setMine] = useState(false);
  const load = () =>
    api<{ entries: ConfigEntry[] }>("mods/config?id=" + encodeURIComponent(m.id))
      .then((a) => setEntries(a.entries ?? []))
      .catch((e) => setError(e instanceof Error ? e.message : String(e)));
  useEffect(() => void load(), []);
  const send = async (key: string, v: string | null) => {
    try {
      await api("mods/config", { id: m.id, set: { [key]: v } });
    } catch (e) {
      showFailure(e);
    }
    void load();
  };
  const shown = (entries ?? []).filter((e) => matches(e, search) && (!mine || changed(e)));
  let section: string | undefined = "\0";
  return (
    <div class="cfg">
      <h2>Game settings of {m.name}</h2>
      <p class="muted small">What this mod puts into the game's settings file. Changes are saved at once.</p>
      <div class="cfg-tools">
        <input type="search" placeholder="Search settings" value={search} onInput={(e) => setSearch((e.target as HTMLInputElement).value)} />
        <label class="check small">
          <input type="checkbox" checked={mine} onChange={(e) => setMine((e.target as HTMLInputElement).checked)} />
          Only my changes
        </label>
      </div>
      {error && <p class="banner red">{error}</p>}
      {entries === null && !error && <div class="spinner" />}
      {shown.map((e) => {
        const head = e.section !== section ? <div class="cfg-section">{e.section || "General"}</div> : null;
        section = e.section;
        return (
          <Fragment key={e.key}>
            {head}
            <div class="cfg-row">
              <div class="row-text">
                <div class="cfg-key">{e.key}</div>
                {e.note && <div class="small">{e.note}</div>}
                <div class="muted small">
                  {e.default !== undefined && <>Game's own value: {e.default}</>}
                  {changed(e) && <> · The mod's value: {e.value} · Changed by you</>}
                  {e.off && e.set === undefined && <> · Not set by the mod</>}
                </div>
              </div>
              <Control e={e} send={(v) => void send(e.key, v)} />
            </div>
          </Fragment>
        );
      })}
      {entries !== null && shown.length === 0 && <p class="muted">Nothing matches.</p>}
      <div class="actions">
        <button class="btn" onClick={close}>
          Done
        </button>
      </div>
    </div>
  );
}

export function openConfig(m: ModView): void {
  openDialog((close) => <ConfigDialog m={m} close={close} />, { wide: true });
}
