// The Settings tab: cards in a fixed order. Each card is one component, so
// a feature that brings its own card adds one entry to `cards`.
import type { ComponentChild } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { act } from "../../api";
import { count } from "../../format";
import { update, useStore } from "../../store";
import type { Settings, Status } from "../../types";
import { settingsHooks } from "../../ui/events";
import { programName } from "../../ui/frame";
import { setModsOn } from "../../ui/game";
import { checkedAt, LoaderLine } from "./loader_update";
import { quitLoader } from "../../ui/lifecycle";
import { isZeroTime } from "../../ui/when";
import { ReposCard } from "./repos";
import { AlertsCard } from "./alerts";

// Every switch sends the whole settings record with the one change.
export function saveSetting(S: Status, key: keyof Omit<Settings, "dontAsk">, value: boolean): Promise<unknown> {
  const next: Settings = { ...S.settings, [key]: value };
  update((s) => s.S && (s.S.settings = next));
  return act("settings", next, "Saved", { quiet: true });
}

function Switch({ S, k, label, hint, disabled }: { S: Status; k: keyof Omit<Settings, "dontAsk">; label: string; hint?: string; disabled?: boolean }) {
  return (
    <label class="row">
      <span class="row-text">
        <div>{label}</div>
        {hint && <div class="muted small">{hint}</div>}
      </span>
      <input
        type="checkbox"
        class="switch"
        role="switch"
        checked={!!S.settings[k]}
        disabled={disabled}
        onChange={(e) => void saveSetting(S, k, (e.target as HTMLInputElement).checked)}
      />
    </label>
  );
}

function UpdatesCard({ S }: { S: Status }) {
  return (
    <>
      <LoaderLine S={S} />
      <Switch S={S} k="autoUpdate" label="Update mods and the loader automatically" hint="Checks every hour and only installs while Deadlock is closed." />
    </>
  );
}

function gameLine(S: Status): [string, ComponentChild?] {
  if (!S.gameFound) return ["Deadlock wasn't found. Choose its folder below."];
  if (!S.modsOn) {
    return [
      "All mods are off. Deadlock starts without them.",
      <button class="btn small" onClick={() => void setModsOn(true)}>
        Turn mods on
      </button>,
    ];
  }
  if (S.repair) return ["Steam is checking Deadlock's files. Your mods go back in when it's done."];
  if (S.noModsRun) return ["Deadlock is running without mods. Your mods come back when you close the game."];
  if (S.gameinfoOk) return ["Mods are switched on in Deadlock" + (S.game.clientVersion ? ` · game version ${S.game.clientVersion}` : "")];
  return [
    "Mods are switched off in Deadlock",
    <button class="btn small" onClick={() => void act("fix-gameinfo", {}, "Mods are switched on in Deadlock", { quiet: true })}>
      Switch on
    </button>,
  ];
}

function GameCard({ S }: { S: Status }) {
  const [path, setPath] = useState(S.game.dir);
  const typed = useRef(false);
  const focused = useRef(false);
  // The field follows the loader until the user types in it.
  useEffect(() => {
    if (!typed.current && !focused.current) setPath(S.game.dir);
  }, [S.game.dir]);
  const [text, button] = gameLine(S);
  const use = async (p: string) => {
    try {
      await act("gamedir", { path: p }, p ? "Game folder saved" : "Found Deadlock");
      typed.current = false;
    } catch {
      // the toast said why
    }
  };
  return (
    <>
      <div class="row">
        <span class="row-text">{text}</span>
        {button}
      </div>
      <form
        class="link-field"
        onSubmit={(e) => {
          e.preventDefault();
          void use(path.trim());
        }}
      >
        <input
          type="text"
          aria-label="Game folder"
          placeholder="The Deadlock folder"
          value={path}
          onFocus={() => (focused.current = true)}
          onBlur={() => (focused.current = false)}
          onInput={(e) => {
            typed.current = true;
            setPath((e.target as HTMLInputElement).value);
          }}
        />
        <button class="btn" type="submit" disabled={!path.trim()}>
          Use this folder
        </button>
        <button class="btn" type="button" onClick={() => void use("")}>
          Find it for me
        </button>
      </form>
    </>
  );
}

function PreferencesCard({ S }: { S: Status }) {
  const silenced = Object.values(S.settings.dontAsk ?? {}).filter(Boolean).length;
  return (
    <>
      <Switch S={S} k="startWithWindows" label="Start when I sign in" />
      <Switch S={S} k="keepGameinfo" label="Turn mods back on after game updates" />
      <Switch S={S} k="showMature" label="Show mature content" />
      <div class="row">
        <span class="row-text">
          <div>Questions</div>
          <div class="muted small">{silenced ? count(silenced, "question") + " you chose not to be asked again" : "You're asked before every change that needs it"}</div>
        </span>
        <button class="btn small" disabled={silenced === 0} onClick={() => void act("settings/reset-dontask", {}, "You'll be asked again", { quiet: true })}>
          Ask me again
        </button>
      </div>
    </>
  );
}

function gameinfoText(S: Status): string {
  if (!S.gameFound) return "";
  if (!S.gameinfo.addons) return "Valve's own: no citadel/addons search path";
  const missing = S.gameinfo.missingWrite ?? [];
  return "has the citadel/addons search path" + (missing.length ? " but misses " + missing.join(", ") : " and the game's Mod/Write paths");
}

function ActivityLog({ lines }: { lines: string[] }) {
  const ref = useRef<HTMLPreElement>(null);
  const atBottom = useRef(true);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && atBottom.current) el.scrollTop = el.scrollHeight;
  });
  return (
    <pre
      class="log"
      ref={ref}
      aria-label="Activity log"
      tabIndex={0}
      onScroll={(e) => {
        const el = e.currentTarget as HTMLElement;
        atBottom.current = el.scrollTop + el.clientHeight >= el.scrollHeight - 4;
      }}
    >
      {lines.join("\n")}
    </pre>
  );
}

function AdvancedCard({ S }: { S: Status }) {
  const s = useStore();
  const rows: [string, string][] = [
    ["Loader", programName(S.version) + (isZeroTime(S.lastCheck) ? "" : " · " + checkedAt(S.lastCheck))],
    ["Game folder", S.game.dir || "not set"],
    ["Game version", S.game.clientVersion ? `${S.game.clientVersion}${S.game.buildId ? " · Steam build " + S.game.buildId : ""}` : "unknown"],
    ["Game's settings file", gameinfoText(S) || "not found"],
    ["Mods folder", S.addonsDir ?? ""],
    ["Data folder", S.dataDir],
  ];
  return (
    <details
      open={s.settingsAdv}
      onToggle={(e) => {
        const open = (e.currentTarget as HTMLDetailsElement).open;
        if (open !== s.settingsAdv) update((st) => (st.settingsAdv = open));
      }}
    >
      <summary>
        <h2 style={{ display: "inline" }}>Advanced</h2>
      </summary>
      <dl class="kv" style={{ marginTop: "12px" }}>
        {rows.map(([k, v]) => (
          <>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </>
        ))}
      </dl>
      <div class="link-field">
        <button class="btn small" disabled={!S.gameFound} onClick={() => void act("open-folder", {}, "", { quiet: true })}>
          Open the mods folder
        </button>
        <button class="btn small" onClick={() => void act("open-folder", { id: "data" }, "", { quiet: true })}>
          Open the loader's data folder
        </button>
        <span class="grow" />
        <button class="btn small danger" onClick={() => void quitLoader()}>
          Quit the loader
        </button>
      </div>
      <ActivityLog lines={S.log ?? []} />
    </details>
  );
}

interface Card {
  id: string;
  title: string;
  body: (S: Status) => ComponentChild;
  bare?: boolean; // draws its own heading
}

const cards: Card[] = [
  { id: "updates", title: "Updates", body: (S) => <UpdatesCard S={S} /> },
  { id: "repositories", title: "Repositories", body: (S) => <ReposCard S={S} /> },
  { id: "game", title: "Game", body: (S) => <GameCard S={S} /> },
  { id: "preferences", title: "Preferences", body: (S) => <PreferencesCard S={S} /> },
  { id: "alerts", title: "Match alerts", body: (S) => <AlertsCard S={S} /> },
  { id: "advanced", title: "Advanced", body: (S) => <AdvancedCard S={S} />, bare: true },
];

function showCard(id: string): void {
  requestAnimationFrame(() => document.querySelector(`[data-card="${id}"]`)?.scrollIntoView({ behavior: "smooth", block: "start" }));
}
settingsHooks.showCard = showCard;

export function SettingsTab() {
  const s = useStore();
  const S = s.S;
  if (!S) return null;
  return (
    <>
      {cards.map((c) => (
        <section key={c.id} class="card" data-card={c.id} aria-label={c.title}>
          {!c.bare && (
            <div class="card-head">
              <h2>{c.title}</h2>
            </div>
          )}
          {c.body(S)}
        </section>
      ))}
    </>
  );
}
