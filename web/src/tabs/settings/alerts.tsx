// The Settings tab's Match alerts card: the master switch (usable once the
// game writes its console log), the three kinds of alert, and the phone
// link shown as a QR picture and as text.
import { act, api } from "../../api";
import { ask } from "../../ui/ask";
import { openDialog } from "../../ui/dialog";
import { toast } from "../../ui/toast";
import { refreshStatus, state, update, useStore } from "../../store";
import type { Settings, Status } from "../../types";
import { saveSetting } from "./index";

function loadPhones(): void {
  api<{ phones: number }>("alert/phones")
    .then((a) => update((s) => (s.phones = a.phones ?? 0)))
    .catch(() => {});
}

async function recheck(): Promise<void> {
  await act("alert/recheck", {}, "", { quiet: true });
  await refreshStatus();
  const found = !!state.S?.condebug;
  toast(
    found ? "success" : "info",
    found
      ? "Found -condebug. You can turn match alerts on."
      : "Still no -condebug in Deadlock's launch options. Steam may save them only after you close the Properties window.",
  );
}

async function linkPhone(): Promise<void> {
  let url: string;
  try {
    url = (await api<{ url: string }>("alert/link", {})).url;
  } catch (e) {
    toast("error", e instanceof Error ? e.message : String(e));
    return;
  }
  const picture = "/api/alert/qr.png?n=" + Date.now();
  openDialog(
    (close) => (
      <div class="phone-link">
        <h2>Link your phone</h2>
        <p class="muted">Scan the code with your phone's camera, or open the link on it.</p>
        <div style={{ background: "#fff", padding: "8px", width: "fit-content", margin: "0 auto", lineHeight: 0 }}>
          <img src={picture} width={232} height={232} alt="QR code of the phone link" />
        </div>
        <p class="small" style={{ wordBreak: "break-all" }} aria-label="Phone link">
          {url}
        </p>
        <p class="muted small">On an iPhone, add the page to your Home Screen first: alerts reach it only from there.</p>
        <div class="link-field">
          <span class="grow" />
          <button class="btn" onClick={close}>
            Done
          </button>
        </div>
      </div>
    ),
    { onClose: loadPhones },
  );
}

async function unlink(): Promise<void> {
  if (!(await ask({ title: "Unlink your phones?", text: "Your phones stop getting match alerts until you link them again.", ok: "Unlink", destructive: true }))) return;
  await act("alert/unlink", {}, "Phones unlinked", { quiet: true });
  loadPhones();
}

// The project site's guide to match alerts; like every link, it opens in
// the browser.
function HowLink({ S }: { S: Status }) {
  const site = S.repos?.find((r) => r.builtin)?.homepage;
  if (!site) return null;
  return (
    <a class="small" href={site + "/guides/deadlock-match-found-notification"}>
      How
    </a>
  );
}

type Key = keyof Omit<Settings, "dontAsk">;

function Toggle({ S, k, label, disabled, checked }: { S: Status; k: Key; label: string; disabled: boolean; checked: boolean }) {
  return (
    <label class="row">
      <span class="row-text">{label}</span>
      <input
        type="checkbox"
        class="switch"
        role="switch"
        aria-label={label}
        checked={checked}
        disabled={disabled}
        onChange={(e) => void saveSetting(S, k, (e.target as HTMLInputElement).checked)}
      />
    </label>
  );
}

export function AlertsCard({ S }: { S: Status }) {
  const phones = useStore().phones;
  const on = S.settings.queueAlert && S.condebug;
  return (
    <>
      <Toggle S={S} k="queueAlert" label="Alert me when a match is found" disabled={!S.condebug} checked={on} />
      {!S.condebug && (
        <div class="banner" role="status">
          <span class="grow">
            Add -condebug to Deadlock's launch options first <HowLink S={S} />
          </span>
          <button class="btn small" onClick={() => void navigator.clipboard?.writeText("-condebug").then(() => toast("success", "Copied"))}>
            Copy -condebug
          </button>
          <button class="btn small" onClick={() => void recheck()}>
            Check again
          </button>
        </div>
      )}
      {on && S.queueLogMissing && (
        <div class="banner" role="status">
          <span class="grow">
            Deadlock isn't writing its log <HowLink S={S} />
          </span>
        </div>
      )}
      <Toggle S={S} k="alertFlash" label="Flash Deadlock's window" disabled={!on} checked={S.settings.alertFlash} />
      <Toggle S={S} k="alertNotify" label="Show a notification" disabled={!on} checked={S.settings.alertNotify} />
      <Toggle S={S} k="alertPhone" label="Alert my phone" disabled={!on} checked={S.settings.alertPhone} />
      <div class="row">
        <span class="row-text">
          <div>Phone</div>
          <div class="muted small" aria-label="Linked phones">
            {phones > 0 ? `${phones} linked.` : "Get the alert on your phone too."}
          </div>
        </span>
        <button class="btn small" onClick={() => void linkPhone()}>
          {phones > 0 ? "Link another phone" : "Link my phone"}
        </button>
      </div>
      {phones > 0 && (
        <div class="link-field">
          <button class="btn small" onClick={() => void act("alert/test", {}, "Test alert sent", { quiet: true })}>
            Send a test alert
          </button>
          <button class="btn small danger" onClick={() => void unlink()}>
            Unlink phones
          </button>
        </div>
      )}
    </>
  );
}
