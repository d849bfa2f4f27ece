; The Windows installer: per user (the timetable, the calendar and the journal
; are saved beside the program, so its folder must be the user's to write), a
; Start-menu entry, an optional start at logon, an uninstaller.
;
;   makensis -DVERSION=1.0.0 -DDIST=build-win/dist/tilora -DOUTFILE=tilora-1.0.0-setup.exe tilora.nsi
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"

Name "Тилора"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tilora"
InstallDirRegKey HKCU "Software\Tilora" "InstallDir"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tilora"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Section "Тилора" SecProgram
  SectionIn RO
  ; A running copy holds its files: it is asked to close first, which lowers the line.
  SetOutPath "$INSTDIR"
  File /r "${DIST}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The working folder of a shortcut is the output path: the program finds its
  ; timetable there.
  CreateDirectory "$SMPROGRAMS\Тилора"
  CreateShortCut "$SMPROGRAMS\Тилора\Тилора.lnk" "$INSTDIR\tilora.exe"
  CreateShortCut "$SMPROGRAMS\Тилора\Удалить Тилору.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\Tilora" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Тилора"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Тилора"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Запускать при входе в Windows" SecLogon
  SetOutPath "$INSTDIR"
  ExecWait '"$INSTDIR\tilora-lpt.exe" autostart on'
SectionEnd

Section "Uninstall"
  ExecWait '"$INSTDIR\tilora-lpt.exe" autostart off'
  Delete "$SMPROGRAMS\Тилора\Тилора.lnk"
  Delete "$SMPROGRAMS\Тилора\Удалить Тилору.lnk"
  RMDir "$SMPROGRAMS\Тилора"
  ; Only what the installer put there: the timetable, the calendar and the
  ; journal stay, and with them the folder.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Tilora"
SectionEnd
