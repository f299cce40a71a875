// "Add a mod from a file or link": the drop area with its file picker, and
// the GameBanana link field.
import { useRef, useState } from "preact/hooks";
import { act } from "../../api";
import { count } from "../../format";
import { gbLinkError, parseGameBananaLink } from "../../gblink";
import { toast } from "../../ui/toast";
import { openGBDetails } from "../browse";

export const acceptedFiles = ".zip,.rar,.7z,.vpk,.gi";

export async function upload(files: File[]): Promise<void> {
  if (files.length === 0) return;
  const form = new FormData();
  for (const f of files) form.append("file", f, f.name);
  toast("info", "Adding " + count(files.length, "file"));
  await act("mods/upload", form, (a) => count(a.added ?? 0, "mod") + " added", { quiet: true });
}

export function AddCard() {
  const picker = useRef<HTMLInputElement>(null);
  const [over, setOver] = useState(false);
  const [link, setLink] = useState("");
  const openLinkField = () => {
    const item = parseGameBananaLink(link);
    if (!item) {
      toast("error", gbLinkError);
      return;
    }
    setLink("");
    openGBDetails(item.model, item.id);
  };
  return (
    <section class="card" aria-label="Add a mod from a file or link">
      <div class="card-head">
        <h2>Add a mod from a file or link</h2>
      </div>
      <div
        class={"drop-area" + (over ? " over" : "")}
        role="button"
        tabIndex={0}
        onClick={() => picker.current?.click()}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            picker.current?.click();
          }
        }}
        onDragOver={(e) => {
          if (!e.dataTransfer?.types.includes("Files")) return;
          e.preventDefault();
          setOver(true);
        }}
        onDragLeave={() => setOver(false)}
        onDrop={(e) => {
          e.preventDefault();
          setOver(false);
          void upload([...(e.dataTransfer?.files ?? [])]);
        }}
      >
        Drop .zip, .rar, .7z, .vpk or gameinfo.gi files here, or click to choose
      </div>
      <input
        ref={picker}
        type="file"
        multiple
        accept={acceptedFiles}
        hidden
        aria-label="Choose mod files"
        onChange={(e) => {
          const input = e.target as HTMLInputElement;
          const files = [...(input.files ?? [])];
          input.value = "";
          void upload(files);
        }}
      />
      <form
        class="link-field"
        onSubmit={(e) => {
          e.preventDefault();
          openLinkField();
        }}
      >
        <input type="text" placeholder="Paste a GameBanana link" aria-label="Paste a GameBanana link" value={link} onInput={(e) => setLink((e.target as HTMLInputElement).value)} />
        <button class="btn" type="submit">
          Open
        </button>
      </form>
    </section>
  );
}
