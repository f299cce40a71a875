// The Repositories card: one row per catalog source (ours first), its
// fetch state, its key line and switch, and the dialogs that add a
// repository and set its key. A key typed here goes to the loader once and
// is never shown again: the loader answers only its last four characters.
import { useEffect, useState } from "preact/hooks";
import { act, api, ApiError } from "../../api";
import { count } from "../../format";
import type { RepoView, Status } from "../../types";
import { ask } from "../../ui/ask";
import { openDialog } from "../../ui/dialog";
import { settingsHooks } from "../../ui/events";
import { Picture } from "../../ui/picture";
import { isZeroTime } from "../../ui/when";
import { timeOfDay } from "../../format";

const trustWarning = "Only add repositories from people you trust: their mods run in your game.";

// The chip of a repository's last fetch.
export function statusChip(status: string): [string, string] {
  switch (status) {
    case "ok":
      return ["Working", "good"];
    case "key":
      return ["Key not accepted", "bad"];
    case "unreachable":
      return ["Can't reach it", "warn"];
    case "invalid":
      return ["Invalid file", "bad"];
    default:
      return ["Not checked yet", "plain"];
  }
}

function KeyDialog({ repo, close }: { repo: RepoView; close: () => void }) {
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);
  const save = async () => {
    if (!key.trim()) return;
    setBusy(true);
    try {
      await act("repos/key", { id: repo.id, key: key.trim() }, "Key saved for " + repo.name);
      close();
    } catch {
      setBusy(false);
    }
  };
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <h2>Key for {repo.name}</h2>
      <p class="ask-text">
        The key is stored encrypted for your account on this computer and only sent to {hostOf(repo.url)}.
      </p>
      <input
        type="password"
        aria-label="Key"
        autocomplete="off"
        data-autofocus
        placeholder="Paste the key"
        value={key}
        onInput={(e) => setKey((e.target as HTMLInputElement).value)}
      />
      <div class="actions">
        <button type="button" class="btn" onClick={close}>
          Cancel
        </button>
        <button type="submit" class="btn primary" disabled={busy || !key.trim()}>
          Save key
        </button>
      </div>
    </form>
  );
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return "its own server";
  }
}

function openKeyDialog(repo: RepoView): void {
  openDialog((close) => <KeyDialog repo={repo} close={close} />);
}

interface Preview {
  name: string;
  modCount: number;
  description?: string;
  homepage?: string;
  added: boolean;
}

function AddDialog({ initial, close }: { initial: string; close: () => void }) {
  const [url, setUrl] = useState(initial);
  const [key, setKey] = useState("");
  const [checked, setChecked] = useState<{ url: string; key: string; preview: Preview } | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const current = { url: url.trim(), key: key.trim() };
  const ready = !!checked && checked.url === current.url && checked.key === current.key && !checked.preview.added;

  const check = async (u = current.url, k = current.key) => {
    if (!u) return;
    setBusy(true);
    setError("");
    try {
      const preview = await api<Preview>("repos/preview", { url: u, key: k });
      setChecked({ url: u, key: k, preview });
    } catch (e) {
      setChecked(null);
      setError(e instanceof ApiError || e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  const add = async () => {
    setBusy(true);
    try {
      await act("repos/add", { url: current.url, key: current.key }, "Added " + (checked?.preview.name ?? "the repository"));
      close();
    } catch {
      setBusy(false);
    }
  };
  // An address that came with a link is checked at once.
  useEffect(() => {
    if (initial.trim()) void check(initial.trim(), "");
  }, []);
  const p = checked?.preview;
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (busy) return;
        void (ready ? add() : check());
      }}
    >
      <h2>Add repository</h2>
      <p class="ask-text">{trustWarning}</p>
      <div class="repo-fields">
        <input
          type="text"
          aria-label="Repository address"
          placeholder="https://example.com/repo.json"
          data-autofocus
          value={url}
          onInput={(e) => setUrl((e.target as HTMLInputElement).value)}
        />
        <input
          type="password"
          aria-label="Key"
          autocomplete="off"
          placeholder="Key (optional)"
          value={key}
          onInput={(e) => setKey((e.target as HTMLInputElement).value)}
        />
        <div class="muted small">Only for paid or private repositories</div>
      </div>
      {error && (
        <p class="repo-error" role="alert">
          {error}
        </p>
      )}
      {p && checked && (
        <div class="repo-preview">
          <strong>{p.name}</strong> · {count(p.modCount, "mod")}
          {p.description && <div class="muted small">{p.description}</div>}
          {p.homepage && (
            <div class="small">
              <a href={p.homepage}>{p.homepage}</a>
            </div>
          )}
          {p.added && <div class="muted small">You already added this repository.</div>}
        </div>
      )}
      <div class="actions">
        <button type="button" class="btn" onClick={close}>
          Cancel
        </button>
        <button type="button" class="btn" disabled={busy || !current.url} onClick={() => void check()}>
          Check
        </button>
        <button type="button" class="btn primary" disabled={busy || !ready} onClick={() => void add()}>
          Add repository
        </button>
      </div>
    </form>
  );
}

export function openAddRepo(url = ""): void {
  openDialog((close) => <AddDialog initial={url} close={close} />);
}
settingsHooks.addRepo = (url: string) => openAddRepo(url);

function removeRepo(repo: RepoView): void {
  void ask({
    title: "Remove " + repo.name + "?",
    text: "Mods you installed from it stay, but they won't get updates.",
    ok: "Remove",
    destructive: true,
    key: "removeRepo",
  }).then((yes) => {
    if (yes) void act("repos/remove", { id: repo.id }, "Removed " + repo.name, { quiet: true });
  });
}

function KeyLine({ repo }: { repo: RepoView }) {
  if (repo.hasKey) {
    return (
      <div class="repo-key small">
        <span>Key •••• {repo.keyLast4}</span>
        <button type="button" class="btn small" onClick={() => openKeyDialog(repo)}>
          Change
        </button>
        <button
          type="button"
          class="btn small"
          onClick={() => void act("repos/key", { id: repo.id, key: "" }, "Key removed", { quiet: true })}
        >
          Remove
        </button>
      </div>
    );
  }
  return (
    <div class="repo-key small">
      <span class="muted">No key</span>
      <button type="button" class="btn small" onClick={() => openKeyDialog(repo)}>
        Add key
      </button>
    </div>
  );
}

function RepoRow({ repo }: { repo: RepoView }) {
  const [chip, tone] = statusChip(repo.status);
  const facts = [repo.url, count(repo.modCount, "mod")];
  if (!isZeroTime(repo.fetched)) facts.push("checked " + timeOfDay(new Date(repo.fetched)));
  return (
    <div class="row repo-row" data-repo={repo.id}>
      <Picture url={repo.icon} name={repo.name} />
      <span class="row-text">
        <div class="repo-title">
          <span>{repo.name}</span>
          {repo.builtin && <span class="chip plain">Built in</span>}
          <span class={"chip " + tone}>{chip}</span>
        </div>
        <div class="muted small repo-facts">{facts.join(" · ")}</div>
        {repo.error && <div class="repo-error small">{repo.error}</div>}
        {!repo.builtin && <KeyLine repo={repo} />}
      </span>
      <input
        type="checkbox"
        class="switch"
        role="switch"
        aria-label={(repo.enabled ? "Turn off " : "Turn on ") + repo.name}
        checked={repo.enabled}
        onChange={(e) =>
          void act("repos/enable", { id: repo.id, enabled: (e.target as HTMLInputElement).checked }, "", { quiet: true })
        }
      />
      {!repo.builtin && (
        <button type="button" class="btn small" aria-label={"Remove " + repo.name} onClick={() => removeRepo(repo)}>
          Remove
        </button>
      )}
    </div>
  );
}

export function ReposCard({ S }: { S: Status }) {
  const repos = S.repos ?? [];
  return (
    <div id="repos-card">
      {repos.map((r) => (
        <RepoRow key={r.id} repo={r} />
      ))}
      <p class="muted small">{trustWarning}</p>
      <div class="row">
        <button type="button" class="btn" onClick={() => openAddRepo()}>
          Add repository
        </button>
        <button type="button" class="btn" onClick={() => void act("repos/refresh", {}, "", { quiet: true })}>
          Check all again
        </button>
      </div>
    </div>
  );
}
