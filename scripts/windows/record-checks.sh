#!/usr/bin/env bash
# Records the configure-check results of the pinned Windows libraries
# (scripts/windows/checks/*.cmake) from full configure runs of every
# library, in a cache folder of its own, then shows how they differ from the
# committed ones. Run it after a change of deps.txt, of a library's options
# or of the cross compiler; with --verify it only fails when they differ.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
verify=false
[[ ${1:-} == --verify ]] && verify=true
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
if $verify; then
  cp -r "$here/checks" "$scratch/committed"
fi
TOV_RECORD_CHECKS=1 TOV_WINDOWS_DEPS_CACHE="$scratch/cache" "$here/build-deps.sh" >/dev/null
if $verify; then
  diff -ru "$scratch/committed" "$here/checks" || {
    cp -r "$scratch/committed/." "$here/checks/"
    echo "record-checks: a full configure answers differently from checks/ (above)" >&2
    exit 1
  }
  echo "record-checks: checks/ matches a full configure of every library"
else
  git -C "$here" status --short -- checks
fi
