// Drop-down menus: one at a time, under the button that opened it, kept
// 8 px inside the window; arrows move, Escape, a press outside, a scroll or
// leaving the window close it.
import type { ComponentChild } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { update, useStore } from "../store";

export type MenuItem =
  | { separator: true }
  | { label: ComponentChild; run: () => void; disabled?: boolean; danger?: boolean; title?: string };

interface OpenMenu {
  anchor: HTMLElement;
  items: MenuItem[];
}

let current: OpenMenu | null = null;

export function openMenu(anchor: HTMLElement, items: MenuItem[]): void {
  current = { anchor, items };
  update();
}

export function menuOpen(): boolean {
  return current !== null;
}

export function closeMenu(): boolean {
  if (!current) return false;
  const anchor = current.anchor;
  current = null;
  update();
  anchor.focus();
  return true;
}

const margin = 8;

function MenuBox({ m }: { m: OpenMenu }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const a = m.anchor.getBoundingClientRect();
    const w = box.offsetWidth;
    const h = box.offsetHeight;
    let left = a.right - w;
    if (left < margin) left = a.left;
    left = Math.max(margin, Math.min(left, innerWidth - w - margin));
    let top = a.bottom + 4;
    if (top + h > innerHeight - margin) top = Math.max(margin, a.top - h - 4);
    box.style.left = left + "px";
    box.style.top = top + "px";
    box.querySelector<HTMLElement>("button:not([disabled])")?.focus();
  }, [m]);
  useEffect(() => {
    const outside = (e: Event) => {
      if (ref.current && !ref.current.contains(e.target as Node) && !m.anchor.contains(e.target as Node)) closeMenu();
    };
    const gone = () => closeMenu();
    document.addEventListener("mousedown", outside, true);
    addEventListener("blur", gone);
    addEventListener("scroll", gone, true);
    addEventListener("resize", gone);
    return () => {
      document.removeEventListener("mousedown", outside, true);
      removeEventListener("blur", gone);
      removeEventListener("scroll", gone, true);
      removeEventListener("resize", gone);
    };
  }, [m]);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const items = [...ref.current!.querySelectorAll<HTMLElement>("button:not([disabled])")];
    if (items.length === 0) return;
    const i = items.indexOf(document.activeElement as HTMLElement);
    const next = e.key === "ArrowDown" ? (i + 1) % items.length : (i - 1 + items.length) % items.length;
    items[next]!.focus();
  };
  return (
    <div class="menu" role="menu" ref={ref} onKeyDown={onKeyDown} style={{ left: "-9999px", top: "0px" }}>
      {m.items.map((it, i) =>
        "separator" in it ? (
          <div key={i} class="menu-sep" role="separator" />
        ) : (
          <button
            key={i}
            role="menuitem"
            class={"menu-item" + (it.danger ? " danger" : "")}
            disabled={it.disabled}
            title={it.title}
            onClick={() => {
              closeMenu();
              it.run();
            }}
          >
            {it.label}
          </button>
        ),
      )}
    </div>
  );
}

export function Menus() {
  useStore();
  return current ? <MenuBox m={current} /> : null;
}
