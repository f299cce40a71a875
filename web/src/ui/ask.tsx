// Questions before an action. A question with a key can be silenced with
// "Don't ask again"; a silenced question counts as confirmed.
import { useState } from "preact/hooks";
import { api } from "../api";
import { state, update } from "../store";
import { openDialog } from "./dialog";

export interface Question {
  title: string;
  text: string;
  ok?: string;
  cancel?: string;
  destructive?: boolean;
  key?: string;
  boxLabel?: string;
  extra?: () => void | Promise<void>;
  notes?: string[]; // shown under "What's new"
}

export function silenced(key: string | undefined): boolean {
  return !!key && !!state.S?.settings.dontAsk?.[key];
}

// Remembers locally at once (the next question in the same moment must not
// ask again) and tells the loader.
async function silence(key: string): Promise<void> {
  update((s) => {
    if (s.S) s.S.settings.dontAsk = { ...(s.S.settings.dontAsk ?? {}), [key]: true };
  });
  await api("settings/dontask", { id: key, enabled: true }).catch(() => {});
}

function Ask({ q, done }: { q: Question; done: (yes: boolean, box: boolean) => void }) {
  const [box, setBox] = useState(false);
  return (
    <form
      class="ask"
      onSubmit={(e) => {
        e.preventDefault();
        done(true, box);
      }}
      onKeyDown={(e) => {
        // Enter confirms unless a button has the keyboard (it then does its own thing).
        const t = e.target as HTMLElement;
        if (e.key === "Enter" && t.tagName !== "BUTTON") {
          e.preventDefault();
          done(true, box);
        }
      }}
    >
      <h2>{q.title}</h2>
      <p class="ask-text">{q.text}</p>
      {q.notes && q.notes.length > 0 && (
        <>
          <h3 class="ask-notes">What's new</h3>
          <ul class="muted small">
            {q.notes.map((n, i) => (
              <li key={i}>{n}</li>
            ))}
          </ul>
        </>
      )}
      {q.key && (
        <label class="check">
          <input type="checkbox" checked={box} onChange={(e) => setBox((e.target as HTMLInputElement).checked)} />
          <span>{q.boxLabel ?? "Don't ask again"}</span>
        </label>
      )}
      <div class="actions">
        <button type="button" class="btn" onClick={() => done(false, false)}>
          {q.cancel ?? "Cancel"}
        </button>
        {/* Focused first, so Enter confirms and Tab reaches the rest. */}
        <button type="submit" data-autofocus class={"btn " + (q.destructive ? "danger" : "primary")}>
          {q.ok ?? "OK"}
        </button>
      </div>
    </form>
  );
}

export function ask(q: Question): Promise<boolean> {
  if (silenced(q.key)) return Promise.resolve(true);
  return new Promise((resolve) => {
    let answered = false;
    const close = openDialog(
      () => (
        <Ask
          q={q}
          done={async (yes, box) => {
            if (answered) return;
            answered = true;
            close();
            if (yes && box && q.key) {
              await q.extra?.();
              await silence(q.key);
            }
            resolve(yes);
          }}
        />
      ),
      {
        onClose: () => {
          if (!answered) {
            answered = true;
            resolve(false);
          }
        },
      },
    );
  });
}
