#!/usr/bin/env bash
# The Windows libraries' sources come from the archive address the machine's
# own apt uses: each case is an apt folder and the line the script must print
# (or "refused").
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/windows/debian-source.py"
root=$(mktemp -d); trap 'rm -rf "$root"' EXIT
fail=0
check() {  # name, expected, then file=content pairs
  local name="$1" want="$2"; shift 2
  local dir="$root/$name"; mkdir -p "$dir/sources.list.d"
  for pair in "$@"; do printf '%s\n' "${pair#*=}" >"$dir/${pair%%=*}"; done
  local got
  got=$(APT_DIR="$dir" python3 "$script" 2>/dev/null) || got=refused
  if [[ "$got" != "$want" ]]; then echo "FAIL $name: got '$got', want '$want'"; fail=1; fi
}
tab=$'\t'
check deb822-mirror "http://mirror.example/debian${tab}/usr/share/keyrings/debian-archive-keyring.gpg" \
  "sources.list.d/debian.sources=Types: deb
# a comment inside the paragraph
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main"
check one-line-proxy "http://apt-cache.local:3142/debian${tab}/etc/k.gpg" \
  "sources.list=# old entries
deb-src http://other.example/debian bookworm main
deb [arch=amd64 signed-by=/etc/k.gpg] http://apt-cache.local:3142/debian bookworm main contrib"
check disabled-and-other-suites refused \
  "sources.list.d/a.sources=Types: deb
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
Enabled: no" \
  "sources.list=deb http://mirror.example/debian bullseye main
deb http://mirror.example/debian bookworm contrib"
check empty refused
exit $fail
