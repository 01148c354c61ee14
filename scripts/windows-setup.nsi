; The Windows setup of Brimhold Launcher, made by scripts/package-windows:
;   makensis -DVERSION=x.y.z -DSTAGE=folder -DOUT=setup.exe [-DSIGN=command] windows-setup.nsi
; A per-user install (no administrator rights) into the local programs folder: the launcher, its
; update engine in tools\ beside it, the licences of its fonts and icons, a Start-menu shortcut and
; an entry in this user's list of installed programs. The uninstaller removes exactly those; the
; player's game folder and preferences are never touched.

Unicode true
; A 64-bit setup: a 64-bit Wine prefix cannot run NSIS's default 32-bit stub.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Brimhold Launcher"
!define PROGRAM "brimhold-launcher.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BrimholdLauncher"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A newer setup finds the folder the last one used.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "Brimhold"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Brimhold"

; With a publisher's certificate, the setup and the uninstaller it writes are signed as they are
; made (the programs inside were signed before).
!ifdef SIGN
  !finalize '${SIGN} "%1"'
  !uninstfinalize '${SIGN} "%1"'
!endif

!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running program keeps its program file open, and Windows lets nobody write to it: until it
; is closed, the files cannot be replaced or removed. $1 becomes "held" when FILE exists and
; cannot be opened for writing.
!macro HELD_BY_A_PROGRAM FILE
  StrCpy $1 ""
  ${If} ${FileExists} "${FILE}"
    ClearErrors
    FileOpen $0 "${FILE}" a
    ${If} ${Errors}
      StrCpy $1 "held"
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
!macroend

; Both the launcher and its update engine (which runs on alone while it finishes a step) must be
; closed. Asks until they are; a silent setup stops with exit code 2.
!macro CLOSE_LAUNCHER_FIRST
  ${Do}
    !insertmacro HELD_BY_A_PROGRAM "$INSTDIR\${PROGRAM}"
    ${If} $1 == ""
      !insertmacro HELD_BY_A_PROGRAM "$INSTDIR\tools\butler.exe"
    ${EndIf}
    ${If} $1 == ""
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} is running. Close it, then choose Retry." /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
    retry:
  ${Loop}
!macroend

Section "Install"
  !insertmacro CLOSE_LAUNCHER_FIRST
  SetOutPath "$INSTDIR"
  File "${STAGE}\${PROGRAM}"
  SetOutPath "$INSTDIR\tools"
  File "${STAGE}\tools\butler.exe"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}\licenses\IBMPlexSans-OFL.txt"
  File "${STAGE}\licenses\ChakraPetch-OFL.txt"
  File "${STAGE}\licenses\LICENSE-lucide.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Brimhold"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; The launcher's own first-start step: its update engine must be the one it was built with.
  ExecWait '"$INSTDIR\${PROGRAM}" --installer-step=installed' $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} could not check its own files. Run the setup again." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro CLOSE_LAUNCHER_FIRST
  ExecWait '"$INSTDIR\${PROGRAM}" --installer-step=uninstalling'
  ; Only what the setup put there, by name: a game folder chosen inside this folder stays.
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\tools\butler.exe"
  RMDir "$INSTDIR\tools"
  Delete "$INSTDIR\licenses\IBMPlexSans-OFL.txt"
  Delete "$INSTDIR\licenses\ChakraPetch-OFL.txt"
  Delete "$INSTDIR\licenses\LICENSE-lucide.txt"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
