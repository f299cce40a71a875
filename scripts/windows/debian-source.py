#!/usr/bin/env python3
"""Prints the address (and keyring, if any) of the Debian archive this
machine's apt already uses for bookworm's main component, so the Windows
libraries' source packages come through the same mirror or proxy.

Reads /etc/apt/sources.list and /etc/apt/sources.list.d/*.list (one-line
form) and /etc/apt/sources.list.d/*.sources (deb822 form); APT_DIR moves the
folder for tests. Prints "URI<TAB>SIGNED_BY" (SIGNED_BY may be empty) and
exits 0, or exits 1 with a reason on standard error when there is none."""
import glob
import os
import sys

SUITE = "bookworm"
apt = os.environ.get("APT_DIR", "/etc/apt")


def one_line(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] != "deb":
                continue
            words = words[1:]
            signed_by = ""
            if words and words[0].startswith("["):
                opts = []
                while words:
                    w = words.pop(0)
                    opts.append(w)
                    if w.endswith("]"):
                        break
                for o in " ".join(opts).strip("[]").split():
                    if o.startswith("signed-by="):
                        signed_by = o.split("=", 1)[1]
            if len(words) >= 3:
                yield {"uris": [words[0]], "suites": [words[1]],
                       "components": words[2:], "signed_by": signed_by}


def deb822(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for para in text.split("\n\n"):
        fields, key = {}, None
        for line in para.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += " " + line.strip()
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        yield {"uris": fields.get("uris", "").split(),
               "suites": fields.get("suites", "").split(),
               "components": fields.get("components", "").split(),
               "signed_by": fields.get("signed-by", "")}


def sources():
    files = [os.path.join(apt, "sources.list")] + sorted(
        glob.glob(os.path.join(apt, "sources.list.d", "*.list")))
    for path in files:
        if os.path.isfile(path):
            yield from one_line(path)
    for path in sorted(glob.glob(os.path.join(apt, "sources.list.d", "*.sources"))):
        yield from deb822(path)


for s in sources():
    if SUITE in s["suites"] and "main" in s["components"] and s["uris"]:
        # A keyring given inline (a whole key block) cannot travel in one line.
        signed_by = s["signed_by"] if "\n" not in s["signed_by"] and \
            not s["signed_by"].startswith("-----") else ""
        print(f"{s['uris'][0]}\t{signed_by}")
        sys.exit(0)
print(f"no apt source for Debian {SUITE} main on this machine "
      f"(looked in {apt}/sources.list and {apt}/sources.list.d); add the archive "
      "or mirror apt should use, then run this again", file=sys.stderr)
sys.exit(1)
