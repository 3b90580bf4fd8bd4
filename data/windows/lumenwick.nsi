; The per-user installer of the Windows programs, built by
; tools/package-windows.sh with makensis:
;   makensis -DVERSION=0.1.0 -DARCH=x64 -DSTAGE=DIR -DOUTFILE=FILE
;            -DCOPYRIGHT=TEXT -DPUBLISHER=TEXT lumenwick.nsi
; STAGE holds lumenwick.exe, lumenwick-cli.exe, README.txt and LICENSE.txt.
; No administrator rights: everything goes under the user's own profile and
; HKCU. The uninstaller removes exactly what this wrote, file by file.
; /S installs silently; /PATH with it puts lumenwick-cli on the user's PATH
; (the page of parts offers the same). A running copy of either program stops
; both: silently with exit code 2, a line on standard error and nothing
; changed.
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
!include LogicLib.nsh
!include WordFunc.nsh
!include WinMessages.nsh

!define APP_KEY "Software\Classes\Applications\lumenwick.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumenwick"
!define ENV_KEY "Environment"

; The pages speak Japanese on a Japanese Windows, English elsewhere.
LoadLanguageFile "${NSISDIR}\Contrib\Language files\English.nlf"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\Japanese.nlf"

LangString SEC_MAIN ${LANG_ENGLISH} "Lumenwick"
LangString SEC_MAIN ${LANG_JAPANESE} "Lumenwick"
LangString SEC_PATH ${LANG_ENGLISH} "lumenwick-cli on my PATH"
LangString SEC_PATH ${LANG_JAPANESE} "lumenwick-cli を PATH に追加"
LangString RUNNING ${LANG_ENGLISH} "Lumenwick is running ($R9). Close it, then press Retry."
LangString RUNNING ${LANG_JAPANESE} "Lumenwick ($R9) が実行中です。閉じてから「再試行」を押してください。"
LangString PATH_LONG ${LANG_ENGLISH} "Your PATH is too long to be changed here; it is left as it is."
LangString PATH_LONG ${LANG_JAPANESE} "PATH が長すぎるため変更しません。"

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
Page components
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A line for whoever started a silent run: its standard error, else the
; console it was started from.
!macro SAY un
Function ${un}Say
  Exch $0
  Push $1
  Push $2
  System::Call 'kernel32::GetStdHandle(i -12) p.r1'
  ${If} $1 P= 0
  ${OrIf} $1 P= -1
    System::Call 'kernel32::AttachConsole(i -1) i.r2'
    ${If} $2 <> 0
      FileOpen $1 "CONOUT$$" a
    ${Else}
      StrCpy $1 0
    ${EndIf}
  ${EndIf}
  ${If} $1 P<> 0
    FileWrite $1 "$0$\r$\n"
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro SAY ""
!insertmacro SAY "un."

; A program that runs cannot be opened for writing (its image is mapped
; without write sharing), whoever started it: ask until both are closed, or,
; silently, stop before anything is changed.
!macro CLOSE_RUNNING un
Function ${un}CloseRunning
  Push $R8
  retry:
  StrCpy $R9 ""
  ${If} ${FileExists} "$INSTDIR\lumenwick.exe"
    ClearErrors
    FileOpen $R8 "$INSTDIR\lumenwick.exe" a
    ${If} ${Errors}
      StrCpy $R9 "lumenwick.exe"
    ${Else}
      FileClose $R8
    ${EndIf}
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\lumenwick-cli.exe"
    ClearErrors
    FileOpen $R8 "$INSTDIR\lumenwick-cli.exe" a
    ${If} ${Errors}
      StrCpy $R9 "$R9 lumenwick-cli.exe"
    ${Else}
      FileClose $R8
    ${EndIf}
  ${EndIf}
  ${If} $R9 != ""
    ${If} ${Silent}
      Push "Lumenwick is running ($R9) in $INSTDIR: close it and try again. Nothing was changed."
      Call ${un}Say
      !if "${un}" == "un."
        Call un.CleanUpCopy
      !endif
      SetErrorLevel 2
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(RUNNING)" IDRETRY retry
    !if "${un}" == "un."
      Call un.CleanUpCopy
    !endif
    SetErrorLevel 2
    Quit
  ${EndIf}
  Pop $R8
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

; Takes the install folder off the user's PATH (HKCU\Environment) if this
; installer put it there. A value longer than NSIS's strings would come back
; cut: it is left alone.
!macro REMOVE_FROM_PATH un
Function ${un}RemoveFromPath
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 <> 1
    Return
  ${EndIf}
  ReadRegStr $0 HKCU "${ENV_KEY}" "Path"
  StrLen $1 $0
  IntOp $2 ${NSIS_MAX_STRLEN} - 2
  ${If} $1 >= $2
    DetailPrint "$(PATH_LONG)"
    Return
  ${EndIf}
  ${WordReplace} ";$0;" ";$INSTDIR;" ";" "+" $1
  StrCpy $1 $1 "" 1
  StrCpy $1 $1 -1
  ${If} $1 == ""
    DeleteRegValue HKCU "${ENV_KEY}" "Path"
  ${Else}
    WriteRegExpandStr HKCU "${ENV_KEY}" "Path" "$1"
  ${EndIf}
  DeleteRegValue HKCU "${UNINSTALL_KEY}" "AddedToPath"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
FunctionEnd
!macroend
!insertmacro REMOVE_FROM_PATH ""
!insertmacro REMOVE_FROM_PATH "un."

Section "$(SEC_MAIN)" SEC_MAIN_ID
  SectionIn RO
  SetShellVarContext current
  Call CloseRunning
  SetOutPath "$INSTDIR"
  File "${STAGE}\lumenwick.exe"
  File "${STAGE}\lumenwick-cli.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Lumenwick.lnk" "$INSTDIR\lumenwick.exe"
  ; Send To hands the file to the window as its one argument, as a drop on
  ; the program does.
  CreateShortcut "$SENDTO\Lumenwick.lnk" "$INSTDIR\lumenwick.exe"

  ; "Open with" for every file: the application's own registration, with no
  ; SupportedTypes key (which would narrow it to the types listed) and no
  ; association of any file type, so no default program changes.
  WriteRegStr HKCU "${APP_KEY}" "FriendlyAppName" "Lumenwick"
  WriteRegStr HKCU "${APP_KEY}\DefaultIcon" "" '"$INSTDIR\lumenwick.exe",0'
  WriteRegStr HKCU "${APP_KEY}\shell\open\command" "" '"$INSTDIR\lumenwick.exe" "%1"'

  ; Apps and Features. The quiet uninstall runs in place (_?=), so its exit
  ; code is the uninstaller's own.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Lumenwick"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\lumenwick.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; What the folder holds once installed, the uninstaller included, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "$(SEC_PATH)" SEC_PATH_ID
  ReadRegStr $0 HKCU "${ENV_KEY}" "Path"
  StrLen $1 $0
  StrLen $2 $INSTDIR
  IntOp $1 $1 + $2
  IntOp $2 ${NSIS_MAX_STRLEN} - 3
  ${If} $1 >= $2
    DetailPrint "$(PATH_LONG)"
    Return
  ${EndIf}
  ${WordReplace} ";$0;" ";$INSTDIR;" "" "+" $1
  ${If} $1 != ";$0;"
    Return  ; there already
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 "$INSTDIR"
  ${Else}
    StrCpy $1 $0 "" -1
    ${If} $1 == ";"
      StrCpy $0 "$0$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
  ${EndIf}
  WriteRegExpandStr HKCU "${ENV_KEY}" "Path" "$0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "AddedToPath" 1
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
SectionEnd

; Not chosen this time: what an earlier install put on the PATH goes.
Section "-path off"
  ${IfNot} ${SectionIsSelected} ${SEC_PATH_ID}
    Call RemoveFromPath
  ${EndIf}
SectionEnd

; /PATH selects the PATH part for a silent run (the index is known only
; after the sections).
Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PATH" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SEC_PATH_ID} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; The uninstaller runs from a copy of itself in a folder of its own under
; %TEMP% (or in place, with _?=), and a running program cannot delete its own
; file; a user may not schedule that for the next start either. So a hidden
; command waits for this process to end and then deletes its file and folder:
; it starts in %TEMP%, never in a folder it is to remove, and waits up to ten
; minutes. In place, the folder goes only if empty and the file only once the
; uninstall is done.
Var cleanup_started
Function un.CleanUpCopy
  ${If} $cleanup_started == 1
    Return
  ${EndIf}
  StrCpy $cleanup_started 1
  ${If} $EXEDIR == $INSTDIR
    ${If} ${FileExists} "$INSTDIR\lumenwick.exe"
      Return  ; nothing was removed: the uninstaller stays
    ${EndIf}
  ${EndIf}
  SetOutPath "$TEMP"
  ExecShell "" "$SYSDIR\cmd.exe" '/d /c for /l %i in (1,1,600) do @(ping -n 2 127.0.0.1 >nul & del /f /q "$EXEPATH" 2>nul & if not exist "$EXEPATH" (rd "$EXEDIR" 2>nul & exit))' SW_HIDE
FunctionEnd

Function un.onGUIEnd
  Call un.CleanUpCopy
FunctionEnd

; File by file, never the whole folder: a folder chosen by hand may hold
; files of the user's own.
Section "Uninstall"
  SetShellVarContext current
  Call un.CloseRunning
  Call un.RemoveFromPath
  Delete "$SMPROGRAMS\Lumenwick.lnk"
  Delete "$SENDTO\Lumenwick.lnk"
  Delete "$INSTDIR\lumenwick.exe"
  Delete "$INSTDIR\lumenwick-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${APP_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} ${Silent}
    Call un.CleanUpCopy
  ${EndIf}
SectionEnd
