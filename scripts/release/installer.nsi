; The launcher's per-user installer for Windows, made by scripts/release.sh with makensis:
;
;   makensis -INPUTCHARSET UTF8 -DPROGRAM=... -DPROJECT=... -DPUBLISHER=... -DVERSION=... -DPROGRAM_VERSION=...
;            -DEXE=<program.exe> -DSIZE_KB=... -DICON=<icon.ico> -DLOCAL_FOLDER=... -DREGISTRY_KEY=...
;            -DOUTFILE=<setup.exe> [-DSIGN_UNINSTALLER=<command>] installer.nsi
;
; Installs into %LOCALAPPDATA%\Programs\<project> with the player's own rights (the launcher replaces its own
; file there when it updates itself), makes the Start-menu and desktop shortcuts and registers the uninstaller
; under the current user's "Uninstall" key. /S installs and uninstalls silently. Uninstalling keeps the
; player's game files and settings unless the player ticks their removal (or passes /PURGE with /S).
; A 64-bit installer for the 64-bit launcher (and no 32-bit layer needed to run it).
Target amd64-unicode
SetCompressor /SOLID lzma
; No file times in the installer: two builds of one release are the same bytes.
SetDateSave off
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PROGRAM}"

Name "${PROJECT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PROJECT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PROJECT} ${VERSION}"
VIProductVersion "${PROGRAM_VERSION}.${VERSION}"
VIAddVersionKey /LANG=1049 "ProductName" "${PROJECT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка ${PROJECT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${PROGRAM_VERSION}.${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© ${PUBLISHER}"
!ifdef SIGN_UNINSTALLER
!uninstfinalize '${SIGN_UNINSTALLER} "%1"'
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить ${PROJECT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_COMPONENTSPAGE_TEXT_TOP "Программа и её ярлыки будут удалены. Игровые файлы и настройки остаются, если не отметить их."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Section "Install"
    SetOutPath "$INSTDIR"
    ; A launcher of an earlier installation may still run: it would keep its file.
    ClearErrors
    File "/oname=${PROGRAM}.exe" "${EXE}"
    ${If} ${Errors}
        MessageBox MB_ICONSTOP "Не удалось записать ${PROGRAM}.exe. Закройте лаунчер и запустите установку снова." /SD IDOK
        Abort
    ${EndIf}
    Delete "$INSTDIR\${PROGRAM}.exe.old"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${PROJECT}.lnk" "$INSTDIR\${PROGRAM}.exe"
    CreateShortcut "$DESKTOP\${PROJECT}.lnk" "$INSTDIR\${PROGRAM}.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PROJECT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "un.Программа и ярлыки" UninstallProgram
    SectionIn RO
    Delete "$INSTDIR\${PROGRAM}.exe"
    ; What an interrupted self-update may have left beside it.
    Delete "$INSTDIR\${PROGRAM}.exe.old"
    Delete "$INSTDIR\${PROGRAM}.exe.new"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PROJECT}.lnk"
    Delete "$DESKTOP\${PROJECT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The launcher's own folder of game files in the player's AppData and its settings. A working folder the
; player chose elsewhere is theirs and stays.
Section /o "un.Игровые файлы и настройки" UninstallGameFiles
    RMDir /r "$APPDATA\${LOCAL_FOLDER}"
    DeleteRegKey HKCU "Software\${REGISTRY_KEY}"
SectionEnd

Function un.onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/PURGE" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${UninstallGameFiles}
    ${EndIf}
FunctionEnd
