; A per-user installer: TovLoader.exe into the user's programs folder, a
; Start menu entry, and an uninstaller that removes both and the program's
; own registry entries. No administrator rights are asked for; the loader's
; data folder (%LOCALAPPDATA%\TovLoader) is left for a later install.
; The program is 64-bit only, and so is the installer: it then runs where
; the program does, including a 64-bit-only Wine.
Target amd64-unicode
RequestExecutionLevel user
Name "Tovrik Mod Loader"
OutFile "${OUT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\TovLoader"
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tovrik Mod Loader"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Tovrik Mod Loader setup"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovLoader"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetOutPath "$INSTDIR"
  File "${SRC}\TovLoader.exe"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Tovrik Mod Loader.lnk" "$INSTDIR\TovLoader.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tovrik Mod Loader"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\TovLoader.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; A running loader holds its program file: ask it to go first.
  ExecWait '"$SYSDIR\taskkill.exe" /IM TovLoader.exe'
  Delete "$INSTDIR\TovLoader.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tovrik Mod Loader.lnk"
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "TovLoader"
  DeleteRegKey HKCU "Software\Classes\tovmod"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
