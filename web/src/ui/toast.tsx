// Short messages at the bottom right: at most four, the oldest leaves first.
import { useStore, update } from "../store";

export type ToastKind = "success" | "error" | "info";

interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  action?: { label: string; run: () => void };
  timer: ReturnType<typeof setTimeout>;
}

const maxToasts = 4;
const lifeMs: Record<ToastKind, number> = { success: 5000, error: 9000, info: 3500 };
const actionLifeMs = 15000;

let toasts: Toast[] = [];
let nextId = 1;

function remove(id: number): void {
  const t = toasts.find((x) => x.id === id);
  if (!t) return;
  clearTimeout(t.timer);
  toasts = toasts.filter((x) => x.id !== id);
  update();
}

export function toast(kind: ToastKind, text: string, action?: { label: string; run: () => void }): void {
  const id = nextId++;
  const timer = setTimeout(() => remove(id), action ? actionLifeMs : lifeMs[kind]);
  toasts.push({ id, kind, text, action, timer });
  while (toasts.length > maxToasts) remove(toasts[0]!.id);
  update();
}

const icons: Record<ToastKind, string> = { success: "✓", error: "⚠", info: "i" };

export function Toasts() {
  const s = useStore();
  return (
    <div class={"toasts" + (s.P.phase ? " above-strip" : "")} role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} class={"toast " + t.kind} onClick={() => remove(t.id)}>
          <span class="toast-icon" aria-hidden="true">
            {icons[t.kind]}
          </span>
          <span class="toast-text">{t.text}</span>
          {t.action && (
            <button
              class="btn small"
              onClick={(e) => {
                e.stopPropagation();
                remove(t.id);
                t.action!.run();
              }}
            >
              {t.action.label}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
