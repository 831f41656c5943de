; BrenvikRestarterSetup.exe: a per-user installation, no administrator rights needed.
;
; Built by make_installer.cmake from the build's installation, the program as it runs:
; BrenvikRestarter.exe with Qt's DLLs, the platform plugin, MinGW's runtime and its resources\
; folder beside it. That script writes install-files.nsh (the File commands included below)
; and installed-files.txt, the list of those files and their folders that the installation
; keeps beside the program. The uninstaller removes what that list names and nothing else, and
; an installation over an older one first removes the older one's files the same way, so none
; of them stays behind.
;
; With /S the installer is silent: it asks a running copy of the installed program to close and
; waits for it, and for any copy without a window (ending one that does not end in time),
; installs, and starts the installed program only once no old copy runs. The self-update starts
; it that way. The uninstaller takes /S as well, and removes the settings folder only when
; asked: a question in the dialog, /REMOVESETTINGS when silent.
;
; Defines: VERSION (1.2.0), VERSION_QUAD (1.2.0.0), OUT_FILE, LISTS_DIR, ICON_FILE.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define APP_NAME "Brenvik Restarter"
!define APP_EXE "BrenvikRestarter.exe"
!define PUBLISHER "Brenvik AS"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BrenvikRestarter"
; The program's own login entry (a value the program writes when the user ticks its box).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "BrenvikRestarter"
!define SETTINGS_FOLDER ".brenvik-restarter"
; How long a running copy gets to close after being asked, and then to end after being ended.
!define CLOSE_WAIT_MS 15000
!define END_WAIT_MS 5000

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var RemoveSettings

; RunningCopy: the first top-level window titled like the program's whose process runs the
; installed executable. Out: $R0 the window (0 when there is none), $R1 its process id.
; Windows titled the same by other programs are passed over.
!macro DEFINE_FUNCTIONS prefix
Function ${prefix}RunningCopy
  Push $R2
  Push $R3
  StrCpy $R0 0
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p R0, p 0, w "${APP_NAME}") p .R0'
    ${If} $R0 P= 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p R0, *i 0 R1) i'
    ; PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R1) p .R2'
    ${If} $R2 P<> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p R2, i 0, w .R3, *i ${NSIS_MAX_STRLEN}) i'
      System::Call 'kernel32::CloseHandle(p R2)'
      ${If} $R3 == "$INSTDIR\${APP_EXE}"
        ${Break}
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $R3
  Pop $R2
FunctionEnd

; AwaitEnd: waits for the process whose handle (SYNCHRONIZE | PROCESS_TERMINATE) is in $R4 to
; end, and closes the handle. One still running after CLOSE_WAIT_MS is ended; one still there
; END_WAIT_MS later stops the installation.
Function ${prefix}AwaitEnd
  Push $R0
  System::Call 'kernel32::WaitForSingleObject(p R4, i ${CLOSE_WAIT_MS}) i .R0'
  ${If} $R0 <> 0 ; WAIT_OBJECT_0
    DetailPrint "It did not end within ${CLOSE_WAIT_MS} ms; ending it."
    System::Call 'kernel32::TerminateProcess(p R4, i 1)'
    System::Call 'kernel32::WaitForSingleObject(p R4, i ${END_WAIT_MS}) i .R0'
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p R4)'
  ${If} $R0 <> 0
    MessageBox MB_ICONSTOP "${APP_NAME} is still running and could not be closed. Close it, then run this again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  Pop $R0
FunctionEnd

; AwaitWindowlessCopies: waits for every process that runs the installed executable, whether it
; has a window or not, as AwaitEnd does. A copy that has closed its window is not gone yet: the
; self-update's copy closes itself once it has started this installer, and holds its one-copy
; guard until its process ends; the new version must not start before that, or it would take
; the closing copy for a running one and end at once.
Function ${prefix}AwaitWindowlessCopies
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R6
  Push $R7
  Push $R8
  ; Room for 4096 process ids.
  System::Alloc 16384
  Pop $R6
  System::Call 'kernel32::K32EnumProcesses(p R6, i 16384, *i 0 R7) i .R0'
  ${If} $R0 <> 0
    IntOp $R7 $R7 / 4
    IntOp $R7 $R7 - 1
    ${For} $R8 0 $R7
      IntOp $R2 $R8 * 4
      IntPtrOp $R2 $R6 + $R2
      System::Call '*$R2(i .R1)'
      ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE
      System::Call 'kernel32::OpenProcess(i 0x101001, i 0, i R1) p .R4'
      ${If} $R4 P<> 0
        StrCpy $R3 ""
        System::Call 'kernel32::QueryFullProcessImageNameW(p R4, i 0, w .R3, *i ${NSIS_MAX_STRLEN}) i'
        ${If} $R3 == "$INSTDIR\${APP_EXE}"
          DetailPrint "Waiting for ${APP_NAME} (process $R1) to end..."
          Call ${prefix}AwaitEnd
        ${Else}
          System::Call 'kernel32::CloseHandle(p R4)'
        ${EndIf}
      ${EndIf}
    ${Next}
  ${EndIf}
  System::Free $R6
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; CloseRunningCopies: asks each running copy of the installed program to close, as a click on
; its window's close button does, and waits for its process to end (AwaitEnd); then waits for
; the copies that have no window (AwaitWindowlessCopies).
Function ${prefix}CloseRunningCopies
  Push $R0
  Push $R1
  Push $R4
  Push $R5
  ; Each round ends one copy; the bound only guards against a window that keeps coming back.
  ${For} $R5 1 20
    Call ${prefix}RunningCopy
    ${If} $R0 P= 0
      ${Break}
    ${EndIf}
    DetailPrint "Closing the running ${APP_NAME} (process $R1)..."
    ; SYNCHRONIZE | PROCESS_TERMINATE
    System::Call 'kernel32::OpenProcess(i 0x100001, i 0, i R1) p .R4'
    System::Call 'user32::PostMessageW(p R0, i ${WM_CLOSE}, p 0, p 0)'
    ${If} $R4 P<> 0
      Call ${prefix}AwaitEnd
    ${EndIf}
  ${Next}
  Call ${prefix}AwaitWindowlessCopies
  Pop $R5
  Pop $R4
  Pop $R1
  Pop $R0
FunctionEnd

; Contains: $2 = 1 when the text in $1 holds the text in $3, else 0.
Function ${prefix}Contains
  Push $4
  Push $5
  Push $6
  Push $7
  StrLen $4 $3
  StrLen $6 $1
  StrCpy $2 0
  ${For} $5 0 $6
    StrCpy $7 $1 $4 $5
    ${If} $7 == $3
      StrCpy $2 1
      ${Break}
    ${EndIf}
  ${Next}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
FunctionEnd

; RemoveListedFiles: removes the files and then the (empty) folders that
; $INSTDIR\installed-files.txt names, one path relative to $INSTDIR a line, folders ending in
; "\" and listed deepest first; then the list itself. Lines that could point outside $INSTDIR
; are passed over.
Function ${prefix}RemoveListedFiles
  Push $0
  Push $1
  Push $2
  Push $3
  ClearErrors
  FileOpen $0 "$INSTDIR\installed-files.txt" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $0 $1
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ; Without the line break.
      ${Do}
        StrCpy $2 $1 1 -1
        ${If} $2 == "$\n"
        ${OrIf} $2 == "$\r"
          StrCpy $1 $1 -1
        ${Else}
          ${Break}
        ${EndIf}
      ${Loop}
      StrCpy $3 ".."
      Call ${prefix}Contains
      ${If} $1 == ""
      ${OrIf} $2 = 1
        ${Continue}
      ${EndIf}
      StrCpy $2 $1 1
      ${If} $2 == "\"
      ${OrIf} $2 == "/"
        ${Continue}
      ${EndIf}
      StrCpy $3 ":"
      Call ${prefix}Contains
      ${If} $2 = 1
        ${Continue}
      ${EndIf}
      StrCpy $2 $1 1 -1
      ${If} $2 == "\"
        RMDir "$INSTDIR\$1"
      ${Else}
        Delete "$INSTDIR\$1"
      ${EndIf}
    ${Loop}
    FileClose $0
  ${EndIf}
  Delete "$INSTDIR\installed-files.txt"
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_FUNCTIONS ""
!insertmacro DEFINE_FUNCTIONS "un."

Section "Install"
  SetShellVarContext current
  Call CloseRunningCopies

  ; An older installation's files go first, so that nothing of it stays behind.
  Call RemoveListedFiles
  !include "${LISTS_DIR}\install-files.nsh"
  SetOutPath "$INSTDIR"
  File "${LISTS_DIR}\installed-files.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Silent installs are the self-update's: the new version takes over from the old one.
  ; With the dialog, the finish page offers to start it.
  ${If} ${Silent}
    Exec '"$INSTDIR\${APP_EXE}"'
  ${EndIf}
SectionEnd

Function un.onInit
  StrCpy $RemoveSettings 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVESETTINGS" $R1
  ${IfNot} ${Errors}
    StrCpy $RemoveSettings 1
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Also remove your ${APP_NAME} settings and the extracted browser extension ($PROFILE\${SETTINGS_FOLDER})?" IDNO keep_settings
    StrCpy $RemoveSettings 1
    keep_settings:
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.CloseRunningCopies

  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  ; A login entry that starts this installation would start nothing once it is gone.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 == '"$INSTDIR\${APP_EXE}"'
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $RemoveSettings = 1
    RMDir /r "$PROFILE\${SETTINGS_FOLDER}"
  ${EndIf}

  ; The installation folder goes last, so that its going means the uninstallation is complete.
  Call un.RemoveListedFiles
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
