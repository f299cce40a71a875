#!/usr/bin/env bash
# Checks the NSIS installer under Wine as a player meets it: a silent
# install, `--version` of the installed program, a silent uninstall, and
# nothing of it left behind (program folder, Start menu entry, uninstall
# key). Runs in the Wine prefix and server that test-windows.sh set up.
# Usage: scripts/windows/check-installer.sh SETUP.EXE VERSION
set -euo pipefail
setup="$1" version="$2"
fail() { echo "installer check: $*" >&2; exit 1; }

winpath() { winepath -u "$(wine cmd /c echo "$1" 2>/dev/null | tr -d '\r')"; }
programs="$(winpath '%LOCALAPPDATA%')/Programs/TovLoader"
shortcut="$(winpath '%APPDATA%')/Microsoft/Windows/Start Menu/Programs/Tovrik Mod Loader.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TovLoader'
[[ ! -e $programs ]] || fail "$programs is there before the install"

wine "$setup" /S
[[ -f $programs/TovLoader.exe && -f $programs/Uninstall.exe ]] || fail "the install left no program in $programs"
[[ -f $shortcut ]] || fail "the install made no Start menu entry ($shortcut)"
wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q "$version" ||
  fail "the uninstall key does not name version $version"
said=$(wine "$programs/TovLoader.exe" --version 2>/dev/null | tr -d '\r')
[[ $said == *"$version"* ]] || fail "the installed program says '$said', not version $version"

# The uninstaller copies itself to the temporary folder and runs from there,
# so the command returns before the files are gone.
wine "$programs/Uninstall.exe" /S
for _ in $(seq 100); do [[ -e $programs ]] || break; sleep 0.2; done
[[ ! -e $programs ]] || fail "the uninstall left $(ls "$programs")"
[[ ! -e $shortcut ]] || fail "the uninstall left the Start menu entry"
if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstall left the key $key"; fi
echo "installer check: install, --version ($said) and uninstall under Wine, nothing left"
