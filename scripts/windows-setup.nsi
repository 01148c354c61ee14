; The Windows setup of Brimhold Launcher, made by scripts/package-windows:
;   makensis -DVERSION=x.y.z -DSTAGE=folder -DOUT=setup.exe [-DSIGN=command] windows-setup.nsi
; (STAGE holds the files and, in art\, the setup's pictures made from the header art.)
; A per-user install (no administrator rights) into the local programs folder: the launcher, its
; update engine in tools\ beside it, the licences of its fonts and icons, a Start-menu shortcut, a
; desktop shortcut when the player ticks it on the last page, and an entry in this user's list of
; installed programs. The uninstaller removes exactly those, and asks whether to remove the game
; as well (kept unless the player says so; a silent uninstall keeps it unless given /REMOVEGAME);
; the launcher itself removes it, and only when its folder is a managed installation. The
; preferences are the player's and stay.

Unicode true
; A 64-bit setup: a 64-bit Wine prefix cannot run NSIS's default 32-bit stub.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Brimhold Launcher"
!define PROGRAM "brimhold-launcher.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BrimholdLauncher"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define DESKTOP_SHORTCUT "$DESKTOP\${PRODUCT}.lnk"

Name "${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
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

; The pages: the launcher's name and art on the welcome and finish pages and in the inner pages'
; header, its icon on the setup and the uninstaller.
!define MUI_ICON "${STAGE}\art\launcher.ico"
!define MUI_UNICON "${STAGE}\art\launcher.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${STAGE}\art\welcome.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${STAGE}\art\welcome.bmp"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${STAGE}\art\header.bmp"
!define MUI_HEADERIMAGE_UNBITMAP "${STAGE}\art\header.bmp"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TITLE "Welcome to ${PRODUCT}"
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION} for you alone; no administrator \
rights are needed.$\r$\n$\r$\nThe launcher installs, updates, verifies and starts Brimhold. \
You choose the game's folder in the launcher.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} is installed"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
; The finish page's second tick box makes the desktop shortcut.
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Create a desktop shortcut"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION CreateDesktopShortcut
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function CreateDesktopShortcut
  CreateShortcut "${DESKTOP_SHORTCUT}" "$INSTDIR\${PROGRAM}"
FunctionEnd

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

; A launcher that updates itself runs this setup silently with /restart and then ends: the setup
; waits for it to have ended (at most 30 seconds, then CLOSE_LAUNCHER_FIRST decides), and starts
; the launcher it installed once everything is in place.
Var RestartLauncher
Function SelfUpdateWaitForLauncher
  StrCpy $RestartLauncher 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/restart" $1
  ${If} ${Errors}
    Return
  ${EndIf}
  StrCpy $RestartLauncher 1
  StrCpy $2 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $3 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $3
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 120
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
FunctionEnd

Function SelfUpdateStartLauncher
  ${If} $RestartLauncher == 1
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
FunctionEnd

Section "Install"
  Call SelfUpdateWaitForLauncher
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
  Call SelfUpdateStartLauncher
SectionEnd

; What the list of installed programs shows besides the name: the installed size and where the
; game and the preferences live.
Section "-Uninstall entry"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Comments" \
    "The game lives in the folder chosen in the launcher's settings (at first \
$LOCALAPPDATA\Brimhold\Brimhold\data\game); the launcher's preferences in \
$APPDATA\Brimhold\BrimholdLauncher\config\preferences.json. Uninstalling asks whether to remove \
the game as well."
SectionEnd

; Asks the launcher for its game folder and, when the player wants it (or a silent uninstall was
; given /REMOVEGAME), has the launcher remove the game there. Nothing is removed by path here: the
; launcher removes only a managed installation, and only while the game does not run.
!macro REMOVE_GAME_IF_WANTED
  nsExec::ExecToStack '"$INSTDIR\${PROGRAM}" --installer-step=game-folder'
  Pop $0
  Pop $1
  ${If} $0 == 0
    ; The answer is one line.
    StrCpy $2 $1 -2
    StrCpy $3 $1 "" -2
    ${If} $3 != "$\r$\n"
      StrCpy $2 $1 -1
    ${EndIf}
    ${GetParameters} $4
    ClearErrors
    ${GetOptions} $4 "/REMOVEGAME" $5
    ${If} ${Errors}
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
        "Also remove the game?$\r$\n$\r$\nBrimhold is installed in:$\r$\n$2$\r$\n$\r$\nChoose Yes to \
remove the game files as well. Choose No to keep them (the launcher finds them again when it is \
installed again)." /SD IDNO IDNO keep_game
    ${EndIf}
    nsExec::ExecToStack '"$INSTDIR\${PROGRAM}" --installer-step=remove-game'
    Pop $0
    Pop $1
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "The game was not removed:$\r$\n$1" /SD IDOK
    ${EndIf}
    keep_game:
  ${EndIf}
!macroend

Section "Uninstall"
  !insertmacro CLOSE_LAUNCHER_FIRST
  !insertmacro REMOVE_GAME_IF_WANTED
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
  Delete "${DESKTOP_SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
