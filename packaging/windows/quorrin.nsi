; Quorrin's installer: per user (no administrator rights), a Start menu
; entry, an "Apps & features" entry, and an uninstaller that leaves nothing.
; It never overwrites or deletes a file it did not put there.
;   makensis -DVERSION=x.y.z -DSOURCE=folder -DICON=quorrin.ico -DOUTFILE=setup.exe quorrin.nsi
; SOURCE holds the files the zip ships, the ones listed below; ICON is the
; programs' own icon, which the installer and the uninstaller show.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define NAME "Quorrin"
!define PUBLISHER "The Quorrin authors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorrin"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

; The MIT licence, shown before anything is installed.
LicenseData "${SOURCE}\LICENSE.txt"
LicenseText "Quorrin is free software under the MIT licence." "&Next >"
Page license
Page directory "" "" DirectoryLeave
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The name of the first file the installer would write into $INSTDIR that
; is already there and not of its making, or "". The folder of the recorded
; install is the installer's own: those files are the ones it put there.
Var Foreign
!macro FindForeignFile NAME
  StrCmp $Foreign "" 0 +3
  IfFileExists "$INSTDIR\${NAME}" 0 +2
  StrCpy $Foreign "${NAME}"
!macroend
Function FindForeign
  StrCpy $Foreign ""
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $0 $INSTDIR done
  !insertmacro FindForeignFile "quorrin.exe"
  !insertmacro FindForeignFile "quorrin-cli.exe"
  !insertmacro FindForeignFile "README.txt"
  !insertmacro FindForeignFile "LICENSE.txt"
  !insertmacro FindForeignFile "uninstall.exe"
  done:
FunctionEnd

!define FOREIGN_TEXT "$INSTDIR already holds a file named $Foreign that Quorrin did not install. The installer overwrites none of your files: choose another folder."

; A folder that holds a file of the user's by one of these names is refused
; before anything is written, and the directory page stays open.
Function DirectoryLeave
  Call FindForeign
  StrCmp $Foreign "" +3
  MessageBox MB_OK|MB_ICONEXCLAMATION "${FOREIGN_TEXT}"
  Abort
FunctionEnd

Section "Quorrin"
  SetShellVarContext current
  ; The same check for a silent install (/S /D=...), which shows no page:
  ; it ends with exit status 2, having written nothing.
  Call FindForeign
  StrCmp $Foreign "" install
  MessageBox MB_OK|MB_ICONSTOP "${FOREIGN_TEXT}" /SD IDOK
  SetErrorLevel 2
  Quit
  install:
  SetOutPath "$INSTDIR"
  File "${SOURCE}\quorrin.exe"
  File "${SOURCE}\quorrin-cli.exe"
  File "${SOURCE}\README.txt"
  File "${SOURCE}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\quorrin.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorrin.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Only the files the installer put there: the folder may be one the user
  ; chose that holds files of their own, and it is removed only if empty.
  Delete "$INSTDIR\quorrin.exe"
  Delete "$INSTDIR\quorrin-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
