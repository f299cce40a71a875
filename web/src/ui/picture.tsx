// A mod's picture under the picture rule, or its placeholder tile: a box
// for the user's own files, else the name's first letter on a tint that the
// name decides.
import { useState } from "preact/hooks";
import { pictureSrc, placeholderHue, placeholderLetter } from "../links";

export function Placeholder({ name, own, class: cls }: { name: string; own?: boolean; class?: string }) {
  if (own) {
    return (
      <span class={"pic placeholder own " + (cls ?? "")} aria-hidden="true">
        <svg viewBox="0 0 24 24" width="55%" height="55%" fill="none" stroke="currentColor" stroke-width="1.6">
          <path d="M3 7.5 12 3l9 4.5v9L12 21l-9-4.5z" />
          <path d="M3 7.5 12 12l9-4.5M12 12v9" />
        </svg>
      </span>
    );
  }
  return (
    <span
      class={"pic placeholder " + (cls ?? "")}
      style={{ background: `hsl(${placeholderHue(name)} 12% 22%)` }}
      aria-hidden="true"
    >
      {placeholderLetter(name)}
    </span>
  );
}

export function Picture({ url, name, own, class: cls }: { url?: string; name: string; own?: boolean; class?: string }) {
  const src = pictureSrc(url ?? "");
  const [failed, setFailed] = useState<string | null>(null);
  if (!src || failed === src) return <Placeholder name={name} own={own} class={cls} />;
  return <img class={"pic " + (cls ?? "")} src={src} alt="" loading="lazy" onError={() => setFailed(src)} />;
}
