// A GameBanana item's details: pictures, audio for sounds, its files (the
// user can stay on an older one) and its description.
import { useEffect, useState } from "preact/hooks";
import { act, api } from "../../api";
import { date, size } from "../../format";
import { counted } from "./counted";
import { audioSrc, isWebLink, openLink } from "../../links";
import { useStore } from "../../store";
import type { Model } from "../../tags";
import { openDialog } from "../../ui/dialog";
import { Picture } from "../../ui/picture";
import { Chip, GBCategoryChip } from "./chips";
import { installedGB } from "./installed";
import type { GBFile, ModDetails } from "./types";
import { openViewer } from "./viewer";

function Gallery({ d }: { d: ModDetails }) {
  const s = useStore();
  const [unblurred, setUnblurred] = useState(false);
  const blurred = d.nsfw && !s.S?.settings.showMature && !unblurred;
  if (d.images.length === 0) return null;
  return (
    <div class={"br-gallery" + (blurred ? " blurred" : "")}>
      {d.images.map((url, i) => (
        <button
          key={url + i}
          type="button"
          class="br-shot"
          aria-label={blurred ? "Show the mature pictures" : `Enlarge picture ${i + 1}`}
          onClick={() => (blurred ? setUnblurred(true) : openViewer(d.imagesFull, i, d.name))}
        >
          <Picture url={url} name={d.name} class={blurred ? "br-blur" : ""} />
        </button>
      ))}
    </div>
  );
}

function FileRow({ d, f, index, installedFile, installedAny }: { d: ModDetails; f: GBFile; index: number; installedFile: number; installedAny: boolean }) {
  const [busy, setBusy] = useState(false);
  const several = d.files.length > 1;
  const isInstalled = installedAny && installedFile === f._idRow;
  // The first file is "the newest" and follows updates; the others pin it.
  const fileId = index === 0 ? 0 : f._idRow;
  const label = installedAny ? "Use this one" : "Install";
  const run = () => {
    setBusy(true);
    const ok = installedAny ? `${d.name}: now on ${f._sFile}` : `${d.name} installed`;
    void act("gamebanana/add", { model: d.model, gbId: d.id, fileId }, ok, { quiet: true }).finally(() => setBusy(false));
  };
  return (
    <div class="br-file">
      <div class="br-file-info">
        {f._sDescription && <div class="br-file-desc">{f._sDescription}</div>}
        <div class="br-file-name">{f._sFile}</div>
        <div class="br-meta">
          {[f._sVersion ? "v" + f._sVersion : "", size(f._nFilesize), date(f._tsDateAdded), counted(f._nDownloadCount ?? 0, "download")]
            .filter(Boolean)
            .join(" · ")}
        </div>
        {several && <div class="br-file-note">{index === 0 ? "Newest: gets updates" : "Older: stays on this file"}</div>}
      </div>
      <div class="br-file-act">
        {busy ? (
          <span class="br-busy" role="status">
            <span class="spinner" aria-hidden="true" />
            Installing
          </span>
        ) : isInstalled ? (
          <span class="br-installed">Installed</span>
        ) : (
          <button type="button" class={"btn small" + (installedAny ? "" : " primary")} onClick={run}>
            {label}
          </button>
        )}
      </div>
    </div>
  );
}

function Details({ model, id, close }: { model: Model; id: number; close: () => void }) {
  const s = useStore();
  const [d, setD] = useState<ModDetails | null>(null);
  const [err, setErr] = useState("");
  useEffect(() => {
    api<ModDetails>(`browse/item?model=${model}&id=${id}`).then(
      (x) => setD({ ...x, images: x.images ?? [], imagesFull: x.imagesFull ?? [], files: x.files ?? [] }),
      (e: unknown) => setErr(e instanceof Error ? e.message : String(e)),
    );
  }, [model, id]);

  const closeRow = (
    <div class="actions">
      {d?.page && isWebLink(d.page) && (
        <button type="button" class="btn" onClick={() => openLink(d.page)}>
          Open on GameBanana
        </button>
      )}
      <button type="button" class="btn" onClick={close}>
        Close
      </button>
    </div>
  );
  if (err) {
    return (
      <div class="br-details">
        <div class="br-empty">
          <div class="br-empty-title">Couldn't open this mod</div>
          <div class="br-empty-text">{err}</div>
        </div>
        {closeRow}
      </div>
    );
  }
  if (!d) {
    return (
      <div class="br-details br-loading" aria-busy="true">
        <span class="spinner" aria-label="Loading" />
      </div>
    );
  }
  // The live status knows what is installed now; the answer knew it when
  // the dialog opened.
  const mine = s.S ? installedGB(s.S, d.model, d.id) : undefined;
  const installedAny = s.S ? !!mine : d.installed;
  const installedFile = mine ? (mine.gbFileId ?? 0) : (d.installedFileId ?? 0);
  const audio = d.audio ? audioSrc(d.audio) : null;
  return (
    <div class="br-details">
      <div class="br-chips">
        {d.model === "Sound" ? (
          <Chip kind="social" text="Sound" />
        ) : (
          <GBCategoryChip category={d.category} model={d.model} tree={s.B.cats[d.model]} />
        )}
        {(d.ratings ?? []).map((r) => (
          <Chip key={r} kind="access" text={r} />
        ))}
      </div>
      <h2 class="br-details-name">{d.name}</h2>
      <div class="br-meta">
        {["by " + (d.author || "unknown"), d.version ? "v" + d.version : ""].filter(Boolean).join(" · ")}
      </div>
      <div class="br-stats">
        <span>{counted(d.downloads, "download")}</span>
        <span>{counted(d.likes, "like")}</span>
        <span>{counted(d.views, "view")}</span>
        {d.updated > 0 && <span>updated {date(d.updated)}</span>}
      </div>
      <Gallery d={d} />
      {audio && <audio class="br-audio" controls preload="none" src={audio} />}
      <section>
        <h3>Download</h3>
        {d.files.length === 0 && <div class="br-meta">No files to download.</div>}
        {d.files.map((f, i) => (
          <FileRow key={f._idRow} d={d} f={f} index={i} installedFile={installedFile} installedAny={installedAny} />
        ))}
      </section>
      {(d.summary || d.text) && (
        <section>
          <h3>About</h3>
          {d.summary && <p class="br-text br-summary">{d.summary}</p>}
          {d.text && <p class="br-text">{d.text}</p>}
        </section>
      )}
      {closeRow}
    </div>
  );
}

// Opens the details of a GameBanana mod or sound.
export function openGBDetails(model: Model, id: number): void {
  openDialog((close) => <Details model={model} id={id} close={close} />, { wide: true });
}
