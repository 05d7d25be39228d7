#!/usr/bin/env bash
# The Windows build under Wine beside the POSIX build, on the same sample
# BBS trees made on the Linux side: what Linux's own view of the files
# shows (modes, links, names as stored), and the two builds' locks against
# each other. Writes its cases as JUnit XML for .ci/windows' summary.
#
# Usage: cross_test.sh LINUX_QUORVEX MAKE_BBS QUORVEX_EXE RESULTS_XML
# Wine's prefix is the caller's (WINEPREFIX).
set -uo pipefail

here=$(dirname "$(realpath "$0")")
linux=$(realpath "$1")
make_bbs=$(realpath "$2")
windows=$(realpath "$3")
results=$4
scratch=$(mktemp -d /tmp/qx-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
C=$scratch/c
cases=""

record() {
  local name=$1 problem=$2
  if [[ -z $problem ]]; then
    echo "ok   - $name"
    cases+="<testcase classname=\"Cross\" name=\"$name\" status=\"run\"/>"
  else
    echo "FAIL - $name: $problem"
    problem=${problem//&/&amp;}
    problem=${problem//</&lt;}
    problem=${problem//\"/&quot;}
    cases+="<testcase classname=\"Cross\" name=\"$name\" status=\"run\"><failure message=\"$problem\"/></testcase>"
  fi
}

fresh() {
  rm -rf "$C"
  "$make_bbs" "$C" >/dev/null 2>&1 || { echo "cannot write the sample BBS"; exit 1; }
  cd "$C/BBS" || exit 1
}

# run BUILD ARG...: a run of that build on the sample, in its BBS directory;
# its status and report.
run() {
  local build=$1
  shift
  if [[ $build == linux ]]; then
    env -i "SYSTEM=C:\\BBS" "QUORVEX_DRIVE_C=$C" "$linux" "$@" \
      >"$scratch/report" 2>"$scratch/console"
  else
    env "SYSTEM=C:\\BBS" "QUORVEX_DRIVE_C=Z:${C//\//\\}" \
      timeout 120 wine "$windows" "$@" >"$scratch/report" 2>"$scratch/console"
  fi
  status=$?
  report=$(tr -d '\r' <"$scratch/report")
}

# A log whose rights the Windows host cannot give the cleaned file as they
# were (Wine shows no group in an access list) stays as it was, with 5.
for mode in 600 640 660; do
  for build in linux windows; do
    fresh
    chmod "$mode" LOGS/UPLOAD.DAT
    before=$(sha256sum <LOGS/UPLOAD.DAT)
    run "$build" 1
    problem=""
    after=$(stat -c %a LOGS/UPLOAD.DAT)
    if [[ $build == linux ]]; then
      [[ $status == 0 ]] || problem+="status $status; "
      cmp -s LOGS/UPLOAD.DAT "$C/expected/UPLOAD.DAT" || problem+="not cleaned; "
    elif [[ $status == 0 ]]; then
      cmp -s LOGS/UPLOAD.DAT "$C/expected/UPLOAD.DAT" || problem+="not cleaned; "
    else
      [[ $status == 5 && $report == "Runtime error 005 at 0000:0284." ]] ||
        problem+="status $status, report '$report'; "
      [[ $(sha256sum <LOGS/UPLOAD.DAT) == "$before" ]] || problem+="log changed; "
    fi
    [[ $after == "$mode" ]] || problem+="mode $after; "
    record "LogOfMode${mode}KeepsItsRights_$build" "${problem%; }"
  done
done

# A log that is a link: its file is cleaned, the link stays.
for build in linux windows; do
  fresh
  mkdir REAL
  mv LOGS/UPLOAD.DAT REAL/UPLOAD.DAT
  ln -s ../REAL/UPLOAD.DAT LOGS/UPLOAD.DAT
  run "$build" 1
  problem=""
  [[ $status == 0 ]] || problem+="status $status, report '$report'; "
  [[ -L LOGS/UPLOAD.DAT ]] || problem+="the link was replaced; "
  cmp -s REAL/UPLOAD.DAT "$C/expected/UPLOAD.DAT" || problem+="its file was not cleaned; "
  record "LinkedLogIsCleanedAtItsFile_$build" "${problem%; }"
done

# A link planted at the temporary file's name is refused, and what it
# leads to stays as it was: Wine shows a link to a file as the file itself.
for build in linux windows; do
  fresh
  printf 'not the run'"'"'s' >"$C/TARGET"
  ln -s "$C/TARGET" UPLOAD.1
  before=$(sha256sum <LOGS/UPLOAD.DAT)
  run "$build" 1
  problem=""
  [[ $status == 5 && $report == "Runtime error 005 at 0000:01A2." ]] ||
    problem+="status $status, report '$report'; "
  [[ $(cat "$C/TARGET" 2>/dev/null) == "not the run's" ]] ||
    problem+="the link's target was changed or removed; "
  [[ $(sha256sum <LOGS/UPLOAD.DAT) == "$before" ]] || problem+="log changed; "
  record "LinkAtTheTemporaryNameIsRefused_$build" "${problem%; }"
done

# Standard error holds the program's lines alone, as the POSIX build's: no
# call the run makes may have the system write there too (Wine once told of
# the volume it could not read, in the middle of a removal line).
fresh
run linux 1 --backup
cp "$scratch/console" "$scratch/linux-console"
fresh
run windows 1 --backup
problem=""
[[ $status == 0 ]] || problem+="status $status, report '$report'; "
if ! tr -d '\r' <"$scratch/console" | diff "$scratch/linux-console" - \
  >"$scratch/diff"; then
  problem+="lines not the program's: $(grep '^>' "$scratch/diff" | head -3 | tr '\n' ' '); "
fi
record "ConsoleHoldsOnlyTheProgramsLines" "${problem%; }"

# The batch file of the Windows package, under Wine's cmd.exe, with its
# settings pointed at the sample: a cleaning and a refusal each reach the
# job log and the batch file's own status.
batch() {
  local zC="Z:${C//\//\\}" line
  while IFS= read -r line; do
    case $line in
      "set QUORVEX="*) line="set QUORVEX=Z:${windows//\//\\}" ;;
      "set WORKDIR="*) line="set WORKDIR=$zC\\BBS" ;;
      "set JOBLOG="*) line="set JOBLOG=$zC\\job.log" ;;
    esac
    printf '%s\r\n' "$line"
  done <"$batch_source" >"$C/clean.cmd"
  (cd "$C" && QUORVEX_DRIVE_C=$zC timeout 120 wine cmd /c clean.cmd \
    </dev/null >/dev/null 2>&1)
  status=$?
}
batch_source=$here/../../dist/windows/clean-node.cmd
for mode in 644 600; do
  fresh
  chmod "$mode" LOGS/UPLOAD.DAT
  batch
  problem=""
  joblog=$(tr -d '\r' <"$C/job.log")
  if [[ $mode == 644 ]]; then
    [[ $status == 0 ]] || problem+="status $status; "
    [[ $joblog == *"* Done cleaning Upload.Dat.."*"===== cleaned"* ]] ||
      problem+="job log: $(tail -n 2 <<<"$joblog" | tr '\n' ' '); "
  else
    [[ $status == 5 ]] || problem+="status $status; "
    [[ $joblog == *"Runtime error 005 at 0000:0284."*"===== status 5: the log is as it was"* ]] ||
      problem+="job log: $(tail -n 2 <<<"$joblog" | tr '\n' ' '); "
  fi
  record "BatchFileOfTheWindowsPackage_$mode" "${problem%; }"
done

# A log that is a link to a file whose name is as long as a name may be:
# the names the run makes beside it are longer than the file system takes.
# Both builds stop with 3 at the replacement, the log as it was, and leave
# nothing beside it.
for option in "" --backup; do
  for build in linux windows; do
    fresh
    long=$(printf 'x%.0s' $(seq 251)).DAT
    mv LOGS/UPLOAD.DAT "LOGS/$long"
    ln -s "$long" LOGS/UPLOAD.DAT
    before=$(sha256sum <"LOGS/$long")
    run "$build" 1 $option
    problem=""
    [[ $status == 3 && $report == "Runtime error 003 at 0000:0284." ]] ||
      problem+="status $status, report '$report'; "
    [[ $(sha256sum <"LOGS/$long") == "$before" ]] || problem+="log changed; "
    names=$(cd LOGS && ls | sed 's/xxxxxxxxxx*/LONG/' | tr '\n' ' ')
    [[ $names == "DOWNLOAD.DAT UPLOAD.DAT LONG.DAT " ]] ||
      problem+="the logs' directory holds: $names; "
    record "NameTooLongForTheFileSystemIs3${option:+_backup}_$build" "${problem%; }"
  done
done

# The backup takes its case from the log's stored name.
for build in linux windows; do
  fresh
  run "$build" 1 --backup
  problem=""
  [[ $status == 0 ]] || problem+="status $status, report '$report'; "
  names=$(cd LOGS && ls | tr '\n' ' ')
  [[ $names == "DOWNLOAD.BAK DOWNLOAD.DAT UPLOAD.BAK UPLOAD.DAT " ]] ||
    problem+="the logs' directory holds: $names; "
  record "BackupIsNamedInTheLogsCase_$build" "${problem%; }"
done

# Whether another process holds the byte that both builds lock in the
# upload log. Asked without taking it (F_GETLK), which could make the held
# run itself meet a lock.
lockHeld() {
  python3 - "$C/BBS/LOGS/UPLOAD.DAT" <<'PYTHON'
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR)
wanted = struct.pack("hh4xqqi4x", fcntl.F_WRLCK, os.SEEK_SET,
                     0x7FFFFFFF00000000, 1, 0)
found = fcntl.fcntl(fd, fcntl.F_GETLK, wanted)
sys.exit(0 if struct.unpack("hh4xqqi4x", found)[0] != fcntl.F_UNLCK else 1)
PYTHON
}

# hold BUILD: a run of BUILD started in the background and held at each of
# its flushes; returns once it holds the upload log's lock, as the other
# build would meet it.
hold() {
  local build=$1 command
  if [[ $build == linux ]]; then
    command=(env -i "SYSTEM=C:\\BBS" "QUORVEX_DRIVE_C=$C" "$linux" 1)
  else
    command=(env "SYSTEM=C:\\BBS" "QUORVEX_DRIVE_C=Z:${C//\//\\}" wine "$windows" 1)
  fi
  strace -f -qq -o /dev/null -e trace=fsync,fdatasync \
    -e inject=fsync,fdatasync:delay_enter=8000000 "${command[@]}" \
    >/dev/null 2>&1 &
  held=$!
  for _ in $(seq 200); do
    lockHeld && return 0
    sleep 0.1
  done
  return 1
}

# The two builds keep each other out of one tree: a run of one started
# while the other holds the log stops with 32 at the lock.
for pair in "linux windows" "windows linux"; do
  read -r first second <<<"$pair"
  fresh
  problem=""
  if hold "$first"; then
    run "$second" 1
    [[ $status == 32 && $report == "Runtime error 032 at 0000:0185." ]] ||
      problem+="the $second run gave $status, report '$report'; "
  else
    problem+="the $first run was not held; "
  fi
  wait "$held"
  record "HeldRunOf_${first}_KeepsOut_$second" "${problem%; }"
done

printf '<testsuites><testsuite name="Cross">%s</testsuite></testsuites>\n' \
  "$cases" >"$results"
