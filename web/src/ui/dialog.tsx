// The dialog stack: the last opened is on top and takes the keyboard;
// Escape or a press on its backdrop closes it.
import type { ComponentChild } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import { update, useStore } from "../store";

interface Dialog {
  id: number;
  render: (close: () => void) => ComponentChild;
  wide: boolean;
  onClose?: () => void;
  close: () => void;
}

let stack: Dialog[] = [];
let nextId = 1;

export function openDialog(
  render: (close: () => void) => ComponentChild,
  opts?: { wide?: boolean; onClose?: () => void },
): () => void {
  const id = nextId++;
  const before = document.activeElement as HTMLElement | null;
  const close = () => {
    const d = stack.find((x) => x.id === id);
    if (!d) return;
    stack = stack.filter((x) => x.id !== id);
    update();
    d.onClose?.();
    before?.focus?.();
  };
  stack.push({ id, render, wide: !!opts?.wide, onClose: opts?.onClose, close });
  update();
  return close;
}

export function dialogOpen(): boolean {
  return stack.length > 0;
}

export function closeTopDialog(): boolean {
  const top = stack[stack.length - 1];
  if (!top) return false;
  top.close();
  return true;
}

export function closeAllDialogs(): void {
  for (const d of [...stack].reverse()) d.close();
}

const focusable =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function Box({ d, top }: { d: Dialog; top: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  // The control the dialog names, else its first field, else its first
  // button gets the keyboard as the dialog is put in: a key pressed right
  // after the click that opened it must reach it, and a plain effect waits
  // for the next frame, which WebKitGTK may draw much later.
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const first =
      box.querySelector<HTMLElement>("[data-autofocus]") ??
      box.querySelector<HTMLElement>("input:not([type=checkbox]), textarea") ??
      box.querySelector<HTMLElement>(focusable);
    (first ?? box).focus();
  }, []);
  // Tab and Shift+Tab go round inside the top dialog.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || !ref.current) return;
    const items = [...ref.current.querySelectorAll<HTMLElement>(focusable)].filter((x) => x.offsetParent !== null);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0]!;
    const last = items[items.length - 1]!;
    if (e.shiftKey && (document.activeElement === first || document.activeElement === ref.current)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };
  return (
    <div
      class={"backdrop" + (top ? "" : " under")}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) d.close();
      }}
    >
      <div class={"dialog" + (d.wide ? " wide" : "")} role="dialog" aria-modal="true" tabIndex={-1} ref={ref} onKeyDown={onKeyDown}>
        {d.render(d.close)}
      </div>
    </div>
  );
}

export function Dialogs() {
  useStore();
  return (
    <>
      {stack.map((d, i) => (
        <Box key={d.id} d={d} top={i === stack.length - 1} />
      ))}
    </>
  );
}
