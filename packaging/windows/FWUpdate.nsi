; The Windows setup program: per machine into Program Files, a Start menu
; entry, an uninstaller and the "Apps & features" entry that deployment tools
; (Intune, Configuration Manager, scripts) detect the version by.
; Built by tools/package-windows.sh:
;   makensis -DVERSION=1.0.7 -DSOURCE=<release folder> -DFILES=<file list>
;            -DSIZE_KB=<size> -DOUTFILE=<setup.exe> [-DSIGN=<signing command>]
;            FWUpdate.nsi
; /S installs and uninstalls without a question. The program runs with
; administrator rights and loads DLLs from its folder, so the setup program
; refuses whatever would let another user change that folder, and says so
; by its exit code:
;   0    installed
;   1    cancelled by the user
;   2    a file, a registry value or the earlier install could not be
;        written or removed
;   3    FWUpdate.exe is running (also the uninstaller's)
;   4    the folder holds files that are not an earlier install's
;   5    FWUpdate is installed from its MSI package
;   6    the folder's permissions could not be set
;   740  started without administrator rights

; A 64-bit installer for the 64-bit program: it runs where the program
; runs, and Wine on Debian runs it without the i386 architecture.
Target amd64-unicode
; "setup" in the name makes Windows treat the file as an installer and ask
; for administrator rights, which it requests anyway.
!pragma warning disable 9000
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh

!define PRODUCT "FWUpdate"
!define PUBLISHER "Talvero"
!define DESCRIPTION "Veyra Firmware Update Tool"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Written by the MSI package (packaging/windows/FWUpdate.wxs).
!define MSI_KEY "Software\${PUBLISHER}\${PRODUCT}"
; Held by FWUpdate.exe for as long as it runs (app/main.cpp).
!define RUNNING_MUTEX "Global\FWUpdate.Running"
; Administrators and SYSTEM may change the folder, users may only read and
; run it; not inherited from a parent that users may write to, and owned
; by Administrators, so that the user who made the folder cannot take the
; change back.
!define FOLDER_SDDL "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"

!ifdef SIGN
  ; Signed as makensis writes them, the uninstaller before it is packed.
  !finalize '"${SIGN}" "%1"' = 0
  !uninstfinalize '"${SIGN}" "%1"' = 0
!endif

Name "${DESCRIPTION} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${DESCRIPTION} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "© ${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var EarlierInstall

; Ends the setup program with Code after telling an interactive user why.
!macro Refuse Code Text
  DetailPrint "${Text}"
  MessageBox MB_ICONSTOP "${Text}" /SD IDOK
  SetErrorLevel ${Code}
  Quit
!macroend

!macro RequireAdministrator
  ; Not elevated, the writes below would fail or, worse, go to a per-user
  ; copy of Program Files and the registry that Windows makes up for old
  ; programs, and report success.
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    !insertmacro Refuse 740 "${DESCRIPTION} must be installed and removed with administrator rights."
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro RequireAdministrator
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro RequireAdministrator
FunctionEnd

; $0: 1 when the folder $1 holds anything, else 0.
Function FolderHoldsFiles
  StrCpy $0 0
  FindFirst $2 $3 "$1\*.*"
  ${DoWhile} $3 != ""
    ${If} $3 != "."
    ${AndIf} $3 != ".."
      StrCpy $0 1
      ${Break}
    ${EndIf}
    FindNext $2 $3
  ${Loop}
  FindClose $2
FunctionEnd

; $0: 1 when $INSTDIR lies inside Program Files, whose permissions every
; folder in it inherits.
Function InsideProgramFiles
  StrCpy $0 0
  StrLen $1 "$PROGRAMFILES64\"
  StrCpy $2 "$INSTDIR" $1
  ${If} $2 == "$PROGRAMFILES64\"
    StrCpy $0 1
  ${EndIf}
FunctionEnd

Function ProtectFolder
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${FOLDER_SDDL}", i 1, *p .r1, p 0) i .r0'
  ${If} $0 == 0
    !insertmacro Refuse 6 "The permissions of $INSTDIR could not be set."
  ${EndIf}
  System::Call 'advapi32::GetSecurityDescriptorOwner(p r1, *p .r2, *i .r3) i .r0'
  System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r3, *p .r4, *i .r5) i .r0'
  ; SE_FILE_OBJECT; owner, DACL and a protected DACL.
  System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i 1, i 0x80000005, p r2, p 0, p r4, p 0) i .r0'
  System::Call 'kernel32::LocalFree(p r1)'
  ${If} $0 != 0
    !insertmacro Refuse 6 "The permissions of $INSTDIR could not be set (error $0)."
  ${EndIf}
FunctionEnd

; A running program's files cannot be replaced or removed on Windows: the
; install or removal would end half done.
!macro RefuseWhileRunning
  ; SYNCHRONIZE is enough to find it.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    !insertmacro Refuse 3 "${DESCRIPTION} is running. Close it and start again."
  ${EndIf}
!macroend

Function RemoveEarlierInstall
  ; Its own uninstaller knows its files, also those this release no longer
  ; ships; _?= keeps it in place, so it is waited for.
  ClearErrors
  ExecWait '"$EarlierInstall\Uninstall.exe" /S _?=$EarlierInstall' $0
  ${If} ${Errors}
  ${OrIf} $0 != 0
    !insertmacro Refuse 2 "The installed version in $EarlierInstall could not be removed."
  ${EndIf}
  Delete "$EarlierInstall\Uninstall.exe"
  RMDir "$EarlierInstall"
FunctionEnd

; Everything the setup program put there, and nothing else: the folder may
; hold other files. Also what undoes a failed install.
!macro RemoveInstall
  !include "${FILES}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${DESCRIPTION}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
!macroend

Function RemoveFailedInstall
  !insertmacro RemoveInstall
  !insertmacro Refuse 2 "${DESCRIPTION} could not be installed into $INSTDIR."
FunctionEnd

Section "Install"
  !insertmacro RefuseWhileRunning
  ReadRegStr $0 HKLM "${MSI_KEY}" "InstallDir"
  ${If} $0 != ""
    !insertmacro Refuse 5 "${DESCRIPTION} is installed from its MSI package in $0. Remove it first."
  ${EndIf}

  ; A path without . or .. and with Windows' separators, so that the
  ; checks below see the folder that is written.
  System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .r0, p 0) i .r1'
  ${If} $1 == 0
    !insertmacro Refuse 4 "$INSTDIR is no folder to install into."
  ${EndIf}
  StrCpy $INSTDIR $0

  StrCpy $EarlierInstall ""
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\Uninstall.exe"
    StrCpy $EarlierInstall $0
  ${EndIf}
  ; Another program's folder: its same-named files would be overwritten and
  ; later deleted by name. Only the earlier install's folder may hold files
  ; (an image beside the program, say); they are kept.
  ${If} $INSTDIR != $EarlierInstall
    StrCpy $1 $INSTDIR
    Call FolderHoldsFiles
    ${If} $0 == 1
      !insertmacro Refuse 4 "$INSTDIR holds files of another program. Choose an empty folder."
    ${EndIf}
  ${EndIf}

  ${If} $EarlierInstall != ""
    Call RemoveEarlierInstall
  ${EndIf}

  ClearErrors
  CreateDirectory "$INSTDIR"
  ${If} ${Errors}
    !insertmacro Refuse 2 "$INSTDIR could not be created."
  ${EndIf}
  ; Outside Program Files a new folder inherits its parent's permissions,
  ; which on C:\ let every user add files: a DLL planted there would run
  ; with administrator rights in the program.
  Call InsideProgramFiles
  ${If} $0 == 0
    Call ProtectFolder
  ${EndIf}

  SetOutPath "$INSTDIR"
  ClearErrors
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${DESCRIPTION}.lnk" "$INSTDIR\FWUpdate.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DESCRIPTION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\FWUpdate.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  ; Silent, a file that cannot be written is skipped and only sets the
  ; error flag: without this the setup program would end with 0.
  ${If} ${Errors}
    Call RemoveFailedInstall
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro RefuseWhileRunning
  !insertmacro RemoveInstall
SectionEnd
