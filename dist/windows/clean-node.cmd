@echo off
rem Cleans one node's transfer logs, for the Task Scheduler. A scheduled
rem task has no working directory and no variables of its own to set, so
rem this file sets both. Schedule it every night at 4:30, as the BBS's
rem account, while the nodes are down:
rem   schtasks /create /tn "Quorvex node 1" /tr C:\Quorvex\clean-node.cmd
rem            /sc daily /st 04:30 /ru BBS /rp *
rem Set these for the BBS: SYSTEM as the nodes have it, the node, the
rem program, and the directory of the temporary files (on the logs' disk).
setlocal
set SYSTEM=C:\BBS
set NODE=1
set QUORVEX=C:\Quorvex\quorvex.exe
set WORKDIR=C:\BBS
set JOBLOG=C:\BBS\quorvex-job.log

cd /d "%WORKDIR%"
if errorlevel 1 exit /b 3
echo ===== %DATE% %TIME% node %NODE% >>"%JOBLOG%"
rem The run's lines (code page 437, CR LF) and its failure report. The
rem options are the shipped schedule's: seven backups, no pass that would
rem remove more than half of a log and more than 100 records (a users file
rem gone wrong), a count of what each pass removed, and the cause of a
rem failure.
rem A % of the command line is written %% in a batch file.
"%QUORVEX%" %NODE% --backup=7 --max-remove=50%% --max-remove=100 --summary --explain >>"%JOBLOG%" 2>&1
set STATUS=%ERRORLEVEL%
rem From the highest status down; the status is kept first, since some
rem commands set ERRORLEVEL again.
if %STATUS% GEQ 255 (
  echo ===== stopped by a break or the task's end >>"%JOBLOG%"
) else if %STATUS% GEQ 100 (
  echo ===== status %STATUS%: see the README's exit statuses >>"%JOBLOG%"
) else if %STATUS% EQU 99 (
  echo ===== not cleaned: too many records would go; check USERS.DAT >>"%JOBLOG%"
) else if %STATUS% GEQ 1 (
  echo ===== status %STATUS%: the log is as it was; see the report >>"%JOBLOG%"
) else (
  echo ===== cleaned >>"%JOBLOG%"
)
exit /b %STATUS%
