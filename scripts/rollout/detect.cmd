@echo off
rem Detection rule: runs the updater's read-only check (/CHECK) and answers as distribution tools
rem read a detection script:
rem   up to date       the check's lines on standard output, exit code 0 (installed)
rem   not up to date   nothing on standard output, exit code 0 (not installed: it will run)
rem   cannot tell      nothing on standard output, the check's exit code (2: the database did
rem                    not answer), which the tool reports as a failed detection and tries later
rem
rem   detect.cmd [DIRECTORY]      DIRECTORY: where the updater lies; default: this script's
setlocal EnableExtensions
set "DIR=%~1"
if "%DIR%"=="" set "DIR=%~dp0"
if "%DIR:~-1%"=="\" set "DIR=%DIR:~0,-1%"
set "EXE=%DIR%\Zivuz_Brelomix_Pacote_Topdata.exe"
rem Not there: not installed.
if not exist "%EXE%" exit /b 0
set "OUT=%TEMP%\Zivuz_Brelomix_Pacote_Topdata.check.%RANDOM%.txt"
rem Run from its own directory, as install.cmd runs the update, whatever the tool started in.
rem The check writes nothing there: a directory that cannot be made current changes nothing.
set "BACK="
rem (call ) clears ERRORLEVEL first: a pushd that succeeds may leave it as it was.
(call )
pushd "%DIR%" 2>nul
if not errorlevel 1 set "BACK=popd"
"%EXE%" /CHECK >"%OUT%"
set RC=%ERRORLEVEL%
%BACK%
if %RC%==0 type "%OUT%"
del "%OUT%" >nul 2>nul
if %RC%==1 exit /b 0
exit /b %RC%
