// The title bar the page draws for its frameless window: logo, tabs, busy
// indicator, mods switch, "Play Deadlock" and the window buttons, plus the
// invisible resize handles along the edges.
import type { ComponentChild } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { act, api, ApiError, showFailure } from "../api";
import { refreshStatus, setTab, useStore } from "../store";
import type { Tab } from "../types";
import { ask } from "./ask";
import { toast } from "./toast";
import { DoubleClick, postWindow } from "./window";

// Presses on these start no drag and open no system menu.
const interactive = "button, a, input, select, label, textarea";

export function programName(version: string): string {
  return "Tovrik Mod Loader " + (version.endsWith("-dev") ? version.slice(0, -4) + " (dev)" : version);
}

function Logo({ title }: { title: string }) {
  const left = useRef<SVGCircleElement>(null);
  const right = useRef<SVGCircleElement>(null);
  const svg = useRef<SVGSVGElement>(null);
  useEffect(() => {
    if (matchMedia("(prefers-reduced-motion: reduce)").matches) return;
    const move = (dx: number, dy: number, glide: boolean) => {
      for (const p of [left.current, right.current]) {
        if (!p) continue;
        p.style.transition = glide ? "transform .8s ease" : "none";
        p.style.transform = `translate(${dx}px, ${dy}px)`;
      }
    };
    // The pupils lean towards the pointer, up to 7 of the logo's 100 units.
    const onMove = (e: MouseEvent) => {
      const r = svg.current?.getBoundingClientRect();
      if (!r) return;
      const cx = r.left + r.width / 2;
      const cy = r.top + r.height * 0.36;
      const dx = e.clientX - cx;
      const dy = e.clientY - cy;
      const dist = Math.hypot(dx, dy);
      if (dist === 0) return move(0, 0, false);
      const k = (Math.min(1, dist / 200) * 7) / dist;
      move(dx * k, dy * k, false);
    };
    const onLeave = () => move(0, 0, true);
    addEventListener("mousemove", onMove);
    document.documentElement.addEventListener("mouseleave", onLeave);
    return () => {
      removeEventListener("mousemove", onMove);
      document.documentElement.removeEventListener("mouseleave", onLeave);
    };
  }, []);
  return (
    <svg class="logo" viewBox="0 0 100 100" ref={svg} role="img" aria-label={title}>
      <title>{title}</title>
      <circle cx="50" cy="50" r="48" fill="var(--jade)" />
      <circle cx="34" cy="36" r="14" fill="#fff" />
      <circle cx="66" cy="36" r="14" fill="#fff" />
      <circle cx="34" cy="36" r="6.5" fill="var(--ink)" ref={left} />
      <circle cx="66" cy="36" r="6.5" fill="var(--ink)" ref={right} />
    </svg>
  );
}

function TabButton({ tab, label, extra }: { tab: Tab; label: string; extra?: ComponentChild }) {
  const s = useStore();
  return (
    <button
      class={"tab" + (s.tab === tab ? " on" : "")}
      role="tab"
      aria-selected={s.tab === tab}
      onClick={() => {
        setTab(tab);
        if (location.hash) history.replaceState(null, "", location.pathname);
      }}
    >
      {label}
      {extra}
    </button>
  );
}

// The mods switch keeps what the user set while it has the keyboard, and
// falls back to the loader's word when the switch fails.
function ModsSwitch() {
  const s = useStore();
  const S = s.S;
  const [focused, setFocused] = useState(false);
  const [local, setLocal] = useState<boolean | null>(null);
  const on = focused && local !== null ? local : (S?.modsOn ?? true);
  const flip = async () => {
    const want = !on;
    setLocal(want);
    try {
      await act("mods/switch", { enabled: want }, want ? "Mods are on" : "Mods are off");
    } catch {
      setLocal(null);
    }
  };
  return (
    <label class={"mods-switch" + (on ? "" : " off")} title={on ? "Mods are on" : "Mods are off"}>
      <input
        type="checkbox"
        role="switch"
        class="switch"
        checked={on}
        disabled={!S || !!S.repair}
        onFocus={() => setFocused(true)}
        onBlur={() => {
          setFocused(false);
          setLocal(null);
        }}
        onChange={(e) => {
          e.preventDefault();
          void flip();
        }}
      />
      <span>{on ? "Mods on" : "Mods off"}</span>
    </label>
  );
}

export async function play(): Promise<void> {
  try {
    await api("play", {});
    toast("success", "Starting Deadlock…");
  } catch (e) {
    if (!(e instanceof ApiError) || e.answer?.gameRunning || e.message === "not connected") {
      showFailure(e);
    } else if (await ask({ title: "Play anyway?", text: e.message, ok: "Play anyway", key: "playAnyway" })) {
      await act("play", { force: true }, "Starting Deadlock…", { quiet: true });
    }
  } finally {
    void refreshStatus();
  }
}

const dbl = new DoubleClick();

function onBarMouseDown(e: MouseEvent) {
  if (e.button !== 0) return;
  const t = e.target as HTMLElement;
  if (t.closest(interactive) || t.closest(".tabs")) return;
  e.preventDefault();
  postWindow(dbl.press(e.timeStamp, e.screenX, e.screenY) ? "max" : "drag");
}

function onBarContextMenu(e: MouseEvent) {
  if ((e.target as HTMLElement).closest(interactive)) return;
  e.preventDefault();
  postWindow("sysmenu");
}

const handles: [string, number][] = [
  ["top", 12],
  ["bottom", 15],
  ["left", 10],
  ["right", 11],
  ["top-left", 13],
  ["top-right", 14],
  ["bottom-left", 16],
  ["bottom-right", 17],
];

export function Frame() {
  const s = useStore();
  const S = s.S;
  const name = programName(S?.version ?? "");
  const busy = s.P.busy || S?.busy;
  return (
    <>
      <header class="titlebar" onMouseDown={onBarMouseDown} onContextMenu={onBarContextMenu}>
        <Logo title={name} />
        <nav class="tabs" role="tablist">
          <TabButton tab="mods" label="Mods" extra={S && S.mods.length > 0 ? <span class="tab-count">{S.mods.length}</span> : null} />
          <TabButton tab="browse" label="Browse" />
          <TabButton tab="settings" label="Settings" extra={S?.loaderUpdate ? <span class="dot" title="An update is ready" /> : null} />
        </nav>
        <div class="grow" />
        {busy && (
          <div class="busy" role="status">
            <span class="spinner" aria-hidden="true" />
            <span class="busy-text">{busy}</span>
          </div>
        )}
        <ModsSwitch />
        <button class="btn primary play" disabled={!S} onClick={() => void play()}>
          Play Deadlock
        </button>
        <div class="winbtns">
          <button class="winbtn" title="Minimise" aria-label="Minimise" onClick={() => postWindow("min")}>
            <svg viewBox="0 0 10 10"><path d="M0 5h10" /></svg>
          </button>
          <button
            class="winbtn"
            title={s.maximised ? "Restore" : "Maximise"}
            aria-label={s.maximised ? "Restore" : "Maximise"}
            onClick={() => postWindow("max")}
          >
            {s.maximised ? (
              <svg viewBox="0 0 10 10"><path d="M2 .5h7.5V8M.5 2.5h7v7h-7z" /></svg>
            ) : (
              <svg viewBox="0 0 10 10"><path d="M.5 .5h9v9h-9z" /></svg>
            )}
          </button>
          <button class="winbtn close" title="Close" aria-label="Close" onClick={() => postWindow("close")}>
            <svg viewBox="0 0 10 10"><path d="M0 0l10 10M10 0 0 10" /></svg>
          </button>
        </div>
      </header>
      {!s.maximised &&
        handles.map(([edge, code]) => (
          <div
            key={edge}
            class={"handle " + edge}
            onMouseDown={(e) => {
              if (e.button !== 0) return;
              e.preventDefault();
              postWindow("resize:" + code);
            }}
          />
        ))}
    </>
  );
}
