; The installer of Tolvarin, built by scripts/package-windows.sh with Debian's makensis:
;   makensis -DVERSION=1.0.4 -DARCH=win32 -DSTAGE=<folder> -DOUTFILE=<setup.exe> -DICON=<.ico> Tolvarin.nsi
; STAGE holds the files to install: Tolvarin.exe, TolvarinStation.exe, MERIDOXDll.dll, LICENSE.txt,
; LICENSE-Laufzeit.txt, LIESMICH.txt and the sample site file Tolvarin-Beispiel.ini. ARCH win64
; builds the x86_64 installer, which the tests run under Wine.
;
; Silent: Tolvarin-<version>-win32-setup.exe /S [/D=C:\Folder] (/D= last, the folder unquoted).
;
; Installs into Program Files with a Start-menu entry and an uninstaller registered under
; "Apps"/"Programs and Features". The uninstaller removes exactly the files installed here and
; the folder if nothing else is left in it; the user's settings in the registry stay.

!ifndef VERSION | ARCH | STAGE | OUTFILE | ICON
  !error "VERSION, ARCH, STAGE, OUTFILE and ICON must be defined"
!endif

!if ${ARCH} == "win64"
  Target amd64-unicode
!else
  Unicode true
!endif

!include "MUI2.nsh"

!define PRODUCT "Tolvarin"
!define PUBLISHER "The Tolvarin developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvarin"
; The source of the download outcomes in the Application event log. Both programs carry its
; message table; the key names Tolvarin.exe's, so that the Event Viewer and wevtutil show each
; event's text as its description.
!define EVENTLOG_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\Tolvarin"
; The sample has a name that is never read: a Tolvarin.ini in the installation folder is the
; station's own, which an update must not overwrite nor the uninstaller remove.
!define SAMPLE_INI "Tolvarin-Beispiel.ini"

; SIGN: a command that signs the file it is given; makensis runs it on the uninstaller before
; packing it (scripts/package-windows.sh signs the installer itself afterwards).
!ifdef SIGN
  !uninstfinalize 'bash "${SIGN}" "%1"'
!endif

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; $PROGRAMFILES is the folder of programs of the installer's own architecture.
InstallDir "$PROGRAMFILES\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1031 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1031 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1031 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1031 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1031 "LegalCopyright" "MIT License"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; The installer runs elevated, and so would a program it starts: its settings would go into the
; administrator's registry. Explorer hands the start to the shell of the user who is logged in.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Tolvarin starten"
!define MUI_FINISHPAGE_RUN_FUNCTION StartAsUser
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\LIESMICH.txt"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

Function StartAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\Tolvarin.exe"'
FunctionEnd

; A running program keeps its files open: Windows refuses to write them while it runs, and a
; download in progress must not lose its end. Asks to close it (silently: gives up, exit code 2).
!macro RefuseWhileRunning UN
Function ${UN}RefuseWhileRunning
  retry:
  StrCpy $1 ""
  IfFileExists "$INSTDIR\Tolvarin.exe" 0 +2
    StrCpy $1 "Tolvarin.exe"
  IfFileExists "$INSTDIR\TolvarinStation.exe" 0 +2
    StrCpy $1 "$1 TolvarinStation.exe"
  StrCmp $1 "" done
  ClearErrors
  ; Opening a program's file for writing fails while the program runs.
  FileOpen $0 "$INSTDIR\Tolvarin.exe" a
  IfErrors running
  FileClose $0
  IfFileExists "$INSTDIR\TolvarinStation.exe" 0 done
  FileOpen $0 "$INSTDIR\TolvarinStation.exe" a
  IfErrors running
  FileClose $0
  IfFileExists "$INSTDIR\MERIDOXDll.dll" 0 done
  FileOpen $0 "$INSTDIR\MERIDOXDll.dll" a
  IfErrors running
  FileClose $0
  Goto done
  running:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "Tolvarin läuft noch (Fenster oder TolvarinStation.exe). Bitte Tolvarin beenden und dann Wiederholen wählen." \
    /SD IDCANCEL IDRETRY retry
  SetErrorLevel 2
  Quit
  done:
FunctionEnd
!macroend
!insertmacro RefuseWhileRunning ""
!insertmacro RefuseWhileRunning "un."

Section "Tolvarin"
  Call RefuseWhileRunning
  ; The Start-menu entry is for every user of the machine, like the installation.
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}\Tolvarin.exe"
  File "${STAGE}\TolvarinStation.exe"
  File "${STAGE}\MERIDOXDll.dll"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\LICENSE-Laufzeit.txt"
  File "${STAGE}\LIESMICH.txt"
  File "${STAGE}\${SAMPLE_INI}"
  ; The licence's name up to 1.0.4.
  Delete "$INSTDIR\LICENSE"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The shortcut starts the program in the installation folder: a site file Tolvarin.ini put
  ; there sets up the station.
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Tolvarin.exe" "" "$INSTDIR\Tolvarin.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\Tolvarin.exe$\",0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\Uninstall.exe$\""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\Uninstall.exe$\" /S"
!ifdef SIZE_KB
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegExpandStr HKLM "${EVENTLOG_KEY}" "EventMessageFile" "$INSTDIR\Tolvarin.exe"
  ; Error, warning and information.
  WriteRegDWORD HKLM "${EVENTLOG_KEY}" "TypesSupported" 7
SectionEnd

; Settings under HKCU\Software\Quenbrook\Tolvarin belong to the user and stay.
Section "Uninstall"
  Call un.RefuseWhileRunning
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\Tolvarin.exe"
  Delete "$INSTDIR\TolvarinStation.exe"
  Delete "$INSTDIR\MERIDOXDll.dll"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\LICENSE-Laufzeit.txt"
  Delete "$INSTDIR\LIESMICH.txt"
  Delete "$INSTDIR\${SAMPLE_INI}"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only an empty folder goes: files the user put there stay with it.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The events already logged stay in the Application log.
  DeleteRegKey HKLM "${EVENTLOG_KEY}"
SectionEnd
