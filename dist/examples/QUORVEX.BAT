@ECHO OFF
REM The nightly run of node 1, with the nodes down. IF ERRORLEVEL n is true
REM for n and above, so the highest status is tested first. A % of the
REM command line is written %% in a batch file.
QUORVEX --quiet --summary --explain --backup=7 --max-remove=50%% --max-remove=100 1
IF ERRORLEVEL 255 GOTO BREAK
IF ERRORLEVEL 203 GOTO MEMORY
IF ERRORLEVEL 162 GOTO DEVICE
IF ERRORLEVEL 152 GOTO DEVICE
IF ERRORLEVEL 150 GOTO DEVICE
IF ERRORLEVEL 101 GOTO FULL
IF ERRORLEVEL 100 GOTO SYNTAX
IF ERRORLEVEL 99 GOTO LIMIT
IF ERRORLEVEL 32 GOTO BUSY
IF ERRORLEVEL 1 GOTO FAILED
ECHO Node 1 cleaned.
GOTO END
:BREAK
ECHO Stopped by the break key or the system.
GOTO END
:MEMORY
ECHO Out of memory.
GOTO END
:DEVICE
ECHO A device failed or is read-only.
GOTO END
:FULL
ECHO The disk is full.
GOTO END
:SYNTAX
ECHO No node, an unknown option, no configuration or a partial record.
GOTO END
:LIMIT
ECHO Not cleaned: too many records would go. Check USERS.DAT first.
GOTO END
:BUSY
ECHO Another run or node holds the log.
GOTO END
:FAILED
ECHO A file could not be read or written.
:END
ECHO %DATE% %TIME% node 1 status %ERRORLEVEL%
