@echo off
rem Runs the Topdata package's updater silently, waits for it and ends with its exit code, so the
rem start-up script or distribution tool that called it can tell success, retry and failure.
rem
rem   install.cmd [DIRECTORY] [LOG-SHARE]
rem
rem DIRECTORY  where Zivuz_Brelomix_Pacote_Topdata.exe lies with its two INI files and
rem            SDK_Inner_REP.dll (the INI files are read from beside it); default: this script's.
rem LOG-SHARE  a directory every PC may append to (\\server\share\logs): one line per run goes to
rem            rollout.log there, and the PC's own log is copied to <COMPUTERNAME>.log. A share
rem            that cannot be reached costs the lines, never the run or its exit code.
rem
rem The updater's log is %TEMP%\Zivuz_Brelomix_Pacote_Topdata.log of the account that runs this
rem (C:\Windows\Temp for a computer start-up script). Exit 9009: the updater is not there, or
rem its directory cannot be made the current one (the updater writes its script there).
setlocal EnableExtensions
set "DIR=%~1"
if "%DIR%"=="" set "DIR=%~dp0"
if "%DIR:~-1%"=="\" set "DIR=%DIR:~0,-1%"
set "EXE=%DIR%\Zivuz_Brelomix_Pacote_Topdata.exe"
set "LOCALLOG=%TEMP%\Zivuz_Brelomix_Pacote_Topdata.log"
set "SHARE=%~2"

if exist "%EXE%" goto run
set RC=9009
goto report

:run
rem The updater writes its registration script in its current directory: started there, the
rem script lands beside it, wherever the calling tool started this one (C:\Windows\System32 for
rem many agents). pushd gives a share a drive letter of its own for the run.
rem (call ) clears ERRORLEVEL first: a pushd that succeeds may leave it as it was.
(call )
pushd "%DIR%" 2>nul
if errorlevel 1 (set RC=9009& goto report)
rem A batch script waits for the program it calls, a windowed one too, and takes its exit code.
"%EXE%" /VERYSILENT /LOG="%LOCALLOG%"
set RC=%ERRORLEVEL%
popd

:report
if "%SHARE%"=="" goto end
>>"%SHARE%\rollout.log" echo %DATE% %TIME% %COMPUTERNAME% %USERNAME% exit code %RC%
if exist "%LOCALLOG%" copy /y "%LOCALLOG%" "%SHARE%\%COMPUTERNAME%.log" >nul 2>nul

:end
exit /b %RC%
