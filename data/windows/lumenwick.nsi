; The per-user installer of the Windows programs, built by
; tools/package-windows.sh with makensis:
;   makensis -DVERSION=0.1.0 -DARCH=x64 -DSTAGE=DIR -DOUTFILE=FILE
;            -DCOPYRIGHT=TEXT -DPUBLISHER=TEXT lumenwick.nsi
; STAGE holds lumenwick.exe, lumenwick-cli.exe, README.txt and LICENSE.txt.
; No administrator rights: everything goes under the user's own profile and
; HKCU. The uninstaller removes exactly what this wrote, file by file.
Unicode true
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
!if "${ARCH}" == "x64"
  Target amd64-unicode
!else
  Target x86-unicode
!endif

!include FileFunc.nsh

!define APP_KEY "Software\Classes\Applications\lumenwick.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumenwick"

; The pages speak Japanese on a Japanese Windows, English elsewhere.
LoadLanguageFile "${NSISDIR}\Contrib\Language files\English.nlf"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\Japanese.nlf"

Name "Lumenwick ${VERSION} (${ARCH})"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Lumenwick"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Lumenwick"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Lumenwick ${VERSION} (${ARCH}) setup"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"
Icon "${STAGE}\..\lumenwick.ico"
UninstallIcon "${STAGE}\..\lumenwick.ico"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Lumenwick"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\lumenwick.exe"
  File "${STAGE}\lumenwick-cli.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Lumenwick.lnk" "$INSTDIR\lumenwick.exe"

  ; "Open with" for every file: the application's own registration, with no
  ; SupportedTypes key (which would narrow it to the types listed) and no
  ; association of any file type, so no default program changes.
  WriteRegStr HKCU "${APP_KEY}" "FriendlyAppName" "Lumenwick"
  WriteRegStr HKCU "${APP_KEY}\DefaultIcon" "" '"$INSTDIR\lumenwick.exe",0'
  WriteRegStr HKCU "${APP_KEY}\shell\open\command" "" '"$INSTDIR\lumenwick.exe" "%1"'

  ; Apps and Features.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Lumenwick"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\lumenwick.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; What the folder holds once installed, the uninstaller included, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; File by file, never the whole folder: a folder chosen by hand may hold
; files of the user's own.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Lumenwick.lnk"
  Delete "$INSTDIR\lumenwick.exe"
  Delete "$INSTDIR\lumenwick-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${APP_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The uninstaller runs from a copy of itself in the temporary folder, which
  ; cannot delete itself while it runs, and a user may not schedule that for
  ; the next start: a hidden command deletes it and its folder once it has
  ; ended (retrying once a second, half a minute at most).
  ExecShell "" "$SYSDIR\cmd.exe" '/d /c for /l %i in (1,1,30) do @(ping -n 2 127.0.0.1 >nul & del /f /q "$EXEPATH" 2>nul & rd "$EXEDIR" 2>nul & if not exist "$EXEPATH" exit)' SW_HIDE
SectionEnd
