; Tikvora's per-user installer: no administrator rights, into the user's own
; programs folder. makensis -DVERSION=... -DSOURCE=<portable folder> -DOUTFILE=...
Unicode true
Target amd64-unicode
!include "MUI2.nsh"
!include "LogicLib.nsh"

Name "Tikvora ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Tikvora"
InstallDirRegKey HKCU "Software\Tikvora" "InstallDir"
SetCompressor /SOLID lzma
BrandingText "Tikvora ${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tikvora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PAGE_URL "http://127.0.0.1:8787/"

!define MUI_ICON "${SOURCE}\tikvora.ico"
!define MUI_UNICON "${SOURCE}\tikvora.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tikvora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 Tikvora"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "Tikvora"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "Tikvora 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Tikvora developers"

Section "Tikvora" SecMain
    SectionIn RO
    SetShellVarContext current
    ; A service of an earlier install running holds its files.
    nsExec::Exec 'taskkill /IM tikvora-quoted.exe /F'
    SetOutPath "$INSTDIR"
    File /r "${SOURCE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\Tikvora"
    CreateShortcut "$SMPROGRAMS\Tikvora\Tikvora.lnk" "$INSTDIR\tikvora.exe" "" "$INSTDIR\tikvora.ico"
    CreateShortcut "$SMPROGRAMS\Tikvora\Tikvora 行情服务.lnk" "$INSTDIR\tikvora-quoted.exe" "" "$INSTDIR\tikvora.ico"
    WriteINIStr "$SMPROGRAMS\Tikvora\Tikvora 网页.url" "InternetShortcut" "URL" "${PAGE_URL}"
    CreateShortcut "$SMPROGRAMS\Tikvora\卸载 Tikvora.lnk" "$INSTDIR\uninstall.exe"
    WriteRegStr HKCU "Software\Tikvora" "InstallDir" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tikvora"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tikvora developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tikvora.ico"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "登录时启动行情服务" SecRun
    WriteRegStr HKCU "${RUN_KEY}" "Tikvora quote service" '"$INSTDIR\tikvora-quoted.exe"'
    ; Started now too, so that the window finds its quotes at its first start.
    Exec '"$INSTDIR\tikvora-quoted.exe"'
SectionEnd

LangString DESC_SecMain ${LANG_SIMPCHINESE} "窗口程序、行情服务和它们的文件。"
LangString DESC_SecRun ${LANG_SIMPCHINESE} "登录 Windows 时在后台启动 tikvora-quoted（窗口从它取行情）。"
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} $(DESC_SecMain)
    !insertmacro MUI_DESCRIPTION_TEXT ${SecRun} $(DESC_SecRun)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "un.Tikvora" UnSecMain
    SectionIn RO
    SetShellVarContext current
    nsExec::Exec 'taskkill /IM tikvora-quoted.exe /F'
    nsExec::Exec 'taskkill /IM tikvora.exe /F'
    Sleep 500
    DeleteRegValue HKCU "${RUN_KEY}" "Tikvora quote service"
    Delete "$SMPROGRAMS\Tikvora\*.*"
    RMDir "$SMPROGRAMS\Tikvora"
    ; Only what the installer put there (the list is made when the installer is).
    !include "${SOURCE}\..\uninstall-files.nsh"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "Software\Tikvora"
SectionEnd

; Off unless asked: the user's rules, key, history and state.
Section /o "un.删除规则、历史和设置" UnSecData
    SetShellVarContext current
    RMDir /r "$APPDATA\Tikvora"
    RMDir /r "$LOCALAPPDATA\Tikvora"
SectionEnd

; /NOSERVICE: neither started at login nor now (for a machine that starts it its own way).
!include "FileFunc.nsh"
!include "Sections.nsh"
Function .onInit
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/NOSERVICE" $R1
    ${IfNot} ${Errors}
        !insertmacro UnselectSection ${SecRun}
    ${EndIf}
FunctionEnd
