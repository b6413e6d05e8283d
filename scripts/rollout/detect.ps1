# Detection rule for Configuration Manager and Intune: runs the updater's read-only check (/CHECK)
# and answers as they read a detection script.
#   up to date       the check's lines on standard output, exit code 0 (installed)
#   not up to date   nothing on standard output, exit code 0 (not installed: the package runs)
#   cannot tell      nothing on standard output, the check's exit code (2: the database did not
#                    answer): a failed detection, tried again later
# Set $Directory to where the updater lies with its INI files (detection scripts take no
# parameters in Intune).
$Directory = 'C:\ZIVUZ BRELOMIX'

$exe = Join-Path $Directory 'Zivuz_Brelomix_Pacote_Topdata.exe'
if (-not (Test-Path -LiteralPath $exe)) { exit 0 }
$out = [System.IO.Path]::GetTempFileName()
try {
    # From its own directory, as install.cmd runs the update.
    $p = Start-Process -FilePath $exe -ArgumentList '/CHECK' -WorkingDirectory $Directory `
        -Wait -PassThru -NoNewWindow `
        -RedirectStandardOutput $out
    $code = $p.ExitCode
    # The lines are code page 1252, as the updater's log.
    $lines = [System.IO.File]::ReadAllLines($out, [System.Text.Encoding]::GetEncoding(1252))
} finally {
    Remove-Item -LiteralPath $out -ErrorAction SilentlyContinue
}
if ($code -eq 0) { $lines; exit 0 }
if ($code -eq 1) { exit 0 }
exit $code
