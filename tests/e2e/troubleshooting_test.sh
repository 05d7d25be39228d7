#!/usr/bin/env bash
# The troubleshooting tables of README.md and man/quorvex.1 against the real
# program: every cause a row gives is made on a fresh sample BBS, the run must
# show what the row says, and both tables must list it. The fixes the rows
# give are run too, and the whole output that README.md shows is compared
# with a real run's.
#
# Usage: troubleshooting_test.sh QUORVEX MAKE_BBS SOURCE_DIR
# Made to run as root, as CI does: the cases that need another user or
# mounts of their own are skipped, saying so, where they cannot be made.
set -uo pipefail

# Mounts are made in a mount namespace of the script's own, so that none
# outlives it.
if [[ -z ${TROUBLESHOOTING_NAMESPACE-} ]] &&
  unshare --mount --propagation private true 2>/dev/null; then
  TROUBLESHOOTING_NAMESPACE=1 exec unshare --mount --propagation private \
    bash "$0" "$@"
fi
can_mount=0
[[ -n ${TROUBLESHOOTING_NAMESPACE-} ]] && can_mount=1
can_switch_user=0
((EUID == 0)) && command -v setpriv >/dev/null && can_switch_user=1

make_bbs=$(realpath "$2")
source=$(realpath "$3")
scratch=$(mktemp -d)
C=$scratch/c # the BBS's drive C:, /srv/bbs/c in the tables
trap 'cd /; umount "$scratch/read-only" "$scratch/small" "$C" 2>/dev/null; rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
# A copy that the user nobody can run, wherever the build is.
program=$scratch/quorvex
cp "$1" "$program"
nobody=65534
other_user=65533
passed=0
failed=0
skipped=0

# The tables as a reader sees their text (a table cell writes | as \|).
readme=$(awk '/^## /{s = ($0 == "## Troubleshooting")} s' "$source/README.md" | sed 's/\\|/|/g')
manual=$(awk '/^\.SH /{s = ($0 == ".SH TROUBLESHOOTING")} s' "$source/man/quorvex.1" |
  sed -e 's/\\e/\\/g' -e 's/\\(rs/\\/g' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" \
    -e 's/\\[&%]//g' -e 's/\\f[BIRP]//g')

enter() {
  cd "$1" || { echo "cannot enter $1"; exit 1; }
}

pass() {
  passed=$((passed + 1))
  echo "ok   - $1"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL - $1: $2"
}
skip() {
  skipped=$((skipped + 1))
  echo "skip - $1: $2"
}

# A fresh sample BBS, the run's settings of the tables, its working
# directory entered.
fresh() {
  enter /
  rm -rf "$C"
  "$make_bbs" "$C" >/dev/null 2>&1 || { echo "cannot write the sample BBS in $C"; exit 1; }
  enter "$C/BBS"
  environment=("SYSTEM=C:\\BBS" "QUORVEX_DRIVE_C=$C")
  user=()
  limit=()
}

as_nobody() {
  chown -R "$nobody:$nobody" "$C"
  user=(setpriv --reuid="$nobody" --regid="$nobody" --clear-groups)
}

# quorvex ARG...: a run in the current directory with $environment only, as
# $user, under $limit; its status, report (standard output) and console.
quorvex() {
  "${user[@]}" "${limit[@]}" env -i "${environment[@]}" "$program" "$@" \
    >"$scratch/report" 2>"$scratch/console" 8<&- 9<&-
  status=$?
}

# The report, or the last N lines of the console when there is none.
shown() {
  if [[ -s $scratch/report ]]; then
    tr -d '\r' <"$scratch/report"
  else
    tail -n "$1" "$scratch/console"
  fi
}

# unlisted TEXT...: what of the lines of each TEXT either table lacks.
unlisted() {
  local text line
  for text in "$@"; do
    while IFS= read -r line; do
      grep -qF -- "$line" <<<"$readme" || printf "README.md's Troubleshooting lacks '%s'; " "$line"
      grep -qF -- "$line" <<<"$manual" || printf "man/quorvex.1's TROUBLESHOOTING lacks '%s'; " "$line"
    done <<<"$text"
  done
}

# check LABEL STATUS SEEN [TEXT...]: the last run ended with STATUS and
# showed SEEN, and both tables give SEEN (unless the run succeeded) and each
# TEXT, a cause or a fix.
check() {
  local label=$1 expected=$2 seen=$3 problems="" lines
  shift 3
  lines=$(wc -l <<<"$seen")
  [[ $status == "$expected" ]] || problems+="status $status, expected $expected; "
  [[ $(shown "$lines") == "$seen" ]] || problems+="it showed: $(shown "$lines"); "
  [[ $expected == 0 ]] || problems+=$(unlisted "$seen")
  problems+=$(unlisted "$@")
  if [[ -z $problems ]]; then pass "$label"; else fail "$label" "${problems%; }"; fi
}

# listed LABEL TEXT...: both tables give each TEXT.
listed() {
  local label=$1 problems
  shift
  problems=$(unlisted "$@")
  if [[ -z $problems ]]; then pass "$label"; else fail "$label" "${problems%; }"; fi
}

same_logs() {  # DIR: the logs are those of DIR
  cmp -s LOGS/UPLOAD.DAT "$1/UPLOAD.DAT" && cmp -s LOGS/DOWNLOAD.DAT "$1/DOWNLOAD.DAT"
}

# set_field OFFSET TEXT: a text field of the node configuration.
set_field() {
  printf "\\$(printf %03o "${#2}")%s" "$2" |
    dd of=CONFIG.1 bs=1 seek="$1" conv=notrunc status=none
}

ended_as_it_should="Thank you for using choosing a VARN product."
usage="* Syntax: Quorvex.Exe <Node>"
maybe="  Maybe it's because you haven't got set your SYSTEM environment"
not_found="* Could not find C:\\BBS\\config.1
$maybe"

((can_switch_user)) || skip "every case as another user" "needs root and setpriv"

# --- What a sysop sees ---------------------------------------------------------

fresh
quorvex 1
whole_output() {
  awk '/^## /{s = ($0 == "## What a sysop sees")} s && /^```/{if (f) exit; f = 1; next} s && f' \
    "$source/README.md"
}
if [[ $status == 0 ]] && diff <(sed 's/ *$//' "$scratch/console") <(whole_output) >"$scratch/diff"; then
  pass "README.md's \"What a sysop sees\" is a real run's whole output"
else
  fail "README.md's \"What a sysop sees\" is a real run's whole output" "$(cat "$scratch/diff")"
fi
missing=""
for line in "$ended_as_it_should" "v1.o" "${maybe#  }" "config.1" "* Done cleaning Upload.Dat.."; do
  grep -qF -- "$line" <(awk '/^## /{s = ($0 == "## What a sysop sees")} s' "$source/README.md") ||
    missing+=" '$line'"
done
if [[ -z $missing ]]; then pass "the texts kept word for word are named"; else
  fail "the texts kept word for word are named" "\"What a sysop sees\" lacks$missing"; fi

# --- * Could not find ------------------------------------------------------------

# sees COMMAND PATTERN: COMMAND, a check of a row's checklist, run with the
# run's environment (as the sysop's shell has it), shows PATTERN.
sees() {
  grep -qE -- "$2" <<<"$("${user[@]}" env -i "${environment[@]}" bash -c "$1" 2>&1)"
}
# shows_nothing COMMAND: the check shows nothing, and so shows the cause.
shows_nothing() {
  [[ -z $("${user[@]}" env -i "${environment[@]}" bash -c "$1" 2>&1) ]]
}
# checklist LABEL CHECK...: each CHECK (a command that succeeds when the
# row's checklist shows the cause) succeeded.
checklist() {
  local label=$1 problems=""
  shift
  while (($# > 0)); do
    eval "$1" || problems+="'$1' does not show it; "
    shift
  done
  if [[ -z $problems ]]; then pass "$label"; else fail "$label" "${problems%; }"; fi
}

fresh
environment=("QUORVEX_DRIVE_C=$C")
quorvex 1
check "SYSTEM unset" 100 "* Could not find \\config.1
$maybe"
checklist "SYSTEM unset: the checklist shows it" \
  "shows_nothing \"env | grep -i '^system='\""
fresh
environment=("system=C:\\BBS" "System=C:\\BBS" "QUORVEX_DRIVE_C=$C")
quorvex 1
check "SYSTEM not in capitals" 100 "* Could not find \\config.1
$maybe" "system=" "System=" "env | grep -i '^system='"
checklist "SYSTEM not in capitals: the checklist shows it" \
  "sees \"env | grep -i '^system='\" '^system=' && ! sees \"env | grep -i '^system='\" '^SYSTEM='"
fresh
environment=("SYSTEM=C:\\BBS")
quorvex 1
check "no QUORVEX_DRIVE_C" 100 "$not_found" "env | grep QUORVEX"
checklist "no QUORVEX_DRIVE_C: the checklist shows it" "shows_nothing 'env | grep QUORVEX'"
fresh
environment=("SYSTEM=C:\\BBS" "QUORVEX_DRIVE_C=$scratch/nowhere")
quorvex 1
check "QUORVEX_DRIVE_C names a missing directory" 100 "$not_found" "ls -ld /srv/bbs/c"
checklist "QUORVEX_DRIVE_C names a missing directory: the checklist shows it" \
  "sees 'env | grep QUORVEX' '^QUORVEX_DRIVE_C=$scratch/nowhere\$'" \
  "sees 'ls -ld \"\$QUORVEX_DRIVE_C\"' 'No such file or directory'"
fresh
quorvex 01
check "no configuration for the node as typed" 100 "* Could not find C:\\BBS\\config.01
$maybe" "config.01"
for node in -h -V; do
  quorvex "$node"
  if [[ $status == 100 ]] && grep -qxF "* Could not find C:\\BBS\\config.$node" "$scratch/console"; then
    listed "quorvex $node is a node" "quorvex $node" "config.$node"
  else
    fail "quorvex $node is a node" "status $status, or no '* Could not find C:\\BBS\\config.$node'"
  fi
done
quorvex --help
if [[ $status == 0 ]] && grep -q '^Usage: quorvex <node>' "$scratch/report"; then
  listed "quorvex --help for the usage" "quorvex --help" "quorvex --version"
else
  fail "quorvex --help for the usage" "status $status"
fi
fresh
rm CONFIG.1
quorvex 1
check "no configuration at all" 100 "$not_found" "or the file is missing"
checklist "no configuration at all: the checklist shows it" "! sees 'ls $C/BBS' '^CONFIG\\.1\$'"
fresh
chmod 0444 CONFIG.1
quorvex 1
check "configuration marked read-only, run as root" 100 "$not_found" \
  "ls -l CONFIG.1" "-r--r--r--" "chmod u+w CONFIG.1"
checklist "configuration marked read-only: the checklist shows it" \
  "sees 'ls $C/BBS' '^CONFIG\\.1\$'" "sees 'ls -l CONFIG.1' '^-r--r--r-- '"
chmod u+w CONFIG.1
quorvex 1
check "configuration made writable" 0 "$ended_as_it_should" "chmod u+w CONFIG.1"
if ((can_switch_user)); then
  fresh
  as_nobody
  chown 0:0 CONFIG.1
  quorvex 1
  check "configuration the user may not write" 100 "$not_found" "id" "ls -l CONFIG.1" \
    "test -w CONFIG.1 || echo not writable"
  checklist "configuration the user may not write: the checklist shows it" \
    "sees id '^uid=$nobody'" "sees 'ls -l CONFIG.1' ' root root '" \
    "sees 'test -w CONFIG.1 || echo not writable' '^not writable\$'"
fi
if ((can_mount)); then
  fresh
  mkdir "$scratch/read-only"
  mount --bind "$C" "$scratch/read-only" && mount -o remount,bind,ro "$scratch/read-only"
  enter "$scratch/read-only/BBS"
  environment=("SYSTEM=C:\\BBS" "QUORVEX_DRIVE_C=$scratch/read-only")
  quorvex 1
  check "configuration on a read-only mount" 100 "$not_found" "read-only mount" \
    "findmnt -no OPTIONS -T CONFIG.1"
  checklist "configuration on a read-only mount: the checklist shows it" \
    "sees 'findmnt -no OPTIONS -T CONFIG.1' '^ro'"
  environment=("SYSTEM=C:\\BBS" "QUORVEX_DRIVE_C=$C")
  quorvex 1
  check "working directory on a read-only file system" 150 "Runtime error 150 at 0000:01A2."
  enter /
  umount "$scratch/read-only"
  for mounted in LOGS DATA; do
    fresh
    mount --bind "$mounted" "$mounted" && mount -o remount,bind,ro "$mounted"
    quorvex 1
    if [[ $mounted == LOGS ]]; then
      check "logs on a read-only mount" 150 "Runtime error 150 at 0000:0185." \
        "findmnt -no OPTIONS -T /srv/bbs/c/BBS/LOGS"
    else
      check "users.dat on a read-only mount" 150 "Runtime error 150 at 0000:00A4." \
        "is opened for reading and writing, as the BBS's tools open it"
    fi
    enter /
    umount "$C/BBS/$mounted"
  done
else
  skip "read-only mounts" "no mount namespace can be made here"
fi

# --- The configuration and users.dat ----------------------------------------------

fresh
truncate -s 9999 CONFIG.1
quorvex 1
check "configuration shorter than its record" 100 "Runtime error 100 at 0000:0051."
fresh
rm DATA/USERS.DAT
quorvex 1
check "no users.dat" 2 "Runtime error 002 at 0000:00A4."
fresh
rm -r DATA
quorvex 1
check "userDataDir missing" 3 "Runtime error 003 at 0000:00A4."
# SYSTEM naming another BBS's directory, whose configuration names
# directories this BBS does not have.
fresh
mkdir OLD && cp CONFIG.1 OLD/ && (cd OLD && set_field 174 'C:\OLD\DATA')
environment=("SYSTEM=C:\\BBS\\OLD" "QUORVEX_DRIVE_C=$C")
quorvex --explain 1
if [[ $status == 3 ]] && tr -d '\r' <"$scratch/report" | grep -qx 'Runtime error 003 at 0000:00A4.' &&
  grep -q "^quorvex: $C/OLD/DATA/users.dat: No such file or directory (open users.dat)\$" "$scratch/console"; then
  listed "SYSTEM naming another BBS's directory, explained" \
    "names another BBS's directory" "names the file the run looked for"
else
  fail "SYSTEM naming another BBS's directory, explained" "status $status: $(tail -n 1 "$scratch/console")"
fi
# An emptied users.dat and a removal limit.
fresh
: >DATA/USERS.DAT
cp -r LOGS "$scratch/original"
quorvex --max-remove=100 1
if [[ $status == 99 && ! -s $scratch/report ]] &&
  [[ $(tail -n 1 "$scratch/console") == "* Not cleaned: 12 of 12 records would be removed, more than --max-remove allows." ]] &&
  same_logs "$scratch/original"; then
  listed "users.dat emptied, refused by the removal limit" "more than --max-remove allows." \
    "quorvex --dry-run 1"
else
  fail "users.dat emptied, refused by the removal limit" "status $status: $(tail -n 1 "$scratch/console")"
fi
rm -rf "$scratch/original"
fresh
set_field 174 'D:\DATA'
quorvex 1
check "userDataDir on a drive without its variable" 3 "Runtime error 003 at 0000:00A4." 'QUORVEX_DRIVE_D'
fresh
chmod 0444 DATA/USERS.DAT
quorvex 1
check "users.dat marked read-only, run as root" 5 "Runtime error 005 at 0000:00A4."
if ((can_switch_user)); then
  fresh
  as_nobody
  chown 0:0 DATA/USERS.DAT
  quorvex 1
  check "users.dat the user may not write" 5 "Runtime error 005 at 0000:00A4."
fi
fresh
head -c 100 /dev/zero >>DATA/USERS.DAT
quorvex 1
check "users.dat not a whole number of records" 100 "Runtime error 100 at 0000:00CE."
(cd DATA && size=$(stat -c %s USERS.DAT) && truncate -s $((size / 1000 * 1000)) USERS.DAT)
quorvex 1
check "users.dat cut back to whole records" 0 "$ended_as_it_should" \
  'size=$(stat -c %s USERS.DAT); truncate -s $(( size / 1000 * 1000 )) USERS.DAT'
if same_logs "$C/expected"; then pass "the cut users.dat cleans as before"; else
  fail "the cut users.dat cleans as before" "the logs are not the expected ones"; fi
fresh
: >DATA/USERS.DAT
cp -r LOGS "$scratch/original"
quorvex --backup 1
(cd LOGS && mv UPLOAD.BAK UPLOAD.DAT && mv DOWNLOAD.BAK DOWNLOAD.DAT)
if grep -qx "Read users : 0 total" "$scratch/console" && same_logs "$scratch/original"; then
  listed "an emptied users.dat, undone from the backups" \
    "Read users : 0 total
mv UPLOAD.BAK UPLOAD.DAT; mv DOWNLOAD.BAK DOWNLOAD.DAT"
else
  fail "an emptied users.dat, undone from the backups" "no 'Read users : 0 total', or the logs are not back"
fi
rm -rf "$scratch/original"

# tree_of USERS: a BBS of that many users and nothing to remove, entered.
tree_of() {
  fresh
  enter /
  rm -rf "$C"
  "$make_bbs" "$C" --users "$1" --records 10 --orphans 0 >/dev/null 2>&1
  enter "$C/BBS"
}

# The smallest address space (KiB, to 64) in which a BBS of 10 users is
# cleaned: what a run needs besides its roster. Empty when none up to 1 GiB
# is enough (a sanitizer build reserves more).
least_address_space() {
  local low=1024 high=$((1024 * 1024)) middle
  tree_of 10
  limit=(prlimit --as=$((high * 1024)))
  quorvex 1
  [[ $status == 0 ]] || return
  while ((high - low > 64)); do
    middle=$(((low + high) / 2))
    limit=(prlimit --as=$((middle * 1024)))
    quorvex 1
    if [[ $status == 0 ]]; then high=$middle; else low=$middle; fi
  done
  echo "$high"
}
space=$(least_address_space)
if [[ -n $space ]]; then
  tree_of 50000
  limit=(prlimit --as=$((space * 1024)))
  quorvex 1
  check "a memory limit too small for the users" 203 "Runtime error 203 at 0000:0112." "ulimit -v"
  rm -rf "$C"
else
  skip "a memory limit" "this build is not cleaned under any address-space limit up to 1 GiB"
fi

# --- The logs ----------------------------------------------------------------------

fresh
rm LOGS/DOWNLOAD.DAT
if ((can_switch_user)); then as_nobody; fi
quorvex 1
check "no download log yet" 2 "Runtime error 002 at 0000:0185." "*** Cleaning DownLoad.Dat ***"
if cmp -s LOGS/UPLOAD.DAT "$C/expected/UPLOAD.DAT"; then pass "the upload log is cleaned before"; else
  fail "the upload log is cleaned before" "it is not"; fi
(cd LOGS && cp --attributes-only -p UPLOAD.DAT DOWNLOAD.DAT)
quorvex 1
check "an empty download log made like the upload log" 0 "$ended_as_it_should" \
  "cp --attributes-only -p UPLOAD.DAT DOWNLOAD.DAT"
fresh
rm -r LOGS
quorvex 1
check "transferLogDir missing" 3 "Runtime error 003 at 0000:0185."
fresh
set_field 723 'D:\LOGS'
quorvex 1
check "transferLogDir on a drive without its variable" 3 "Runtime error 003 at 0000:0185."
fresh
chmod 0444 LOGS/UPLOAD.DAT
quorvex 1
check "log marked read-only, run as root" 5 "Runtime error 005 at 0000:0185."
if ((can_switch_user)); then
  fresh
  as_nobody
  chown 0:0 LOGS/UPLOAD.DAT
  quorvex 1
  check "log the user may not write" 5 "Runtime error 005 at 0000:0185."
fi
fresh
# The lock another run takes.
exec 8<LOGS/UPLOAD.DAT
flock -n 8
quorvex 1
exec 8<&-
check "another run of the same log" 32 "Runtime error 032 at 0000:0185." "fuser -v UPLOAD.DAT"
fresh
cp LOGS/DOWNLOAD.DAT "$scratch/cut"
truncate -s -10 LOGS/DOWNLOAD.DAT "$scratch/cut"
quorvex 1
check "log not a whole number of records" 100 "Runtime error 100 at 0000:01D8."
if cmp -s LOGS/DOWNLOAD.DAT "$scratch/cut"; then pass "the cut log is left as it was"; else
  fail "the cut log is left as it was" "it changed"; fi
(cd LOGS && size=$(stat -c %s DOWNLOAD.DAT) && truncate -s $((size / 151 * 151)) DOWNLOAD.DAT)
quorvex 1
check "log cut back to whole records" 0 "$ended_as_it_should" \
  'size=$(stat -c %s DOWNLOAD.DAT); truncate -s $(( size / 151 * 151 )) DOWNLOAD.DAT'

# --- The temporary files -----------------------------------------------------------

refused_at_temporary_name() {  # LABEL LISTED
  quorvex 1
  check "$1" 5 "Runtime error 005 at 0000:01A2." "$2"
}
if ((can_switch_user)); then
  fresh
  as_nobody
  chown 0:0 .
  refused_at_temporary_name "working directory the user may not write" "ls -la upload.1"
fi
fresh
ln -s "$scratch/elsewhere" upload.1
refused_at_temporary_name "symbolic link at the temporary name" "symbolic link"
fresh
mkdir upload.1
refused_at_temporary_name "directory at the temporary name" "a directory"
fresh
: >upload.1
chmod 0444 upload.1
refused_at_temporary_name "file marked read-only at the temporary name" "a file marked read-only"
fresh
ln LOGS/UPLOAD.DAT upload.1
refused_at_temporary_name "the log under the temporary name" "a hard link"
fresh
ln DATA/USERS.DAT upload.1
refused_at_temporary_name "users.dat under the temporary name" "users.dat"
fresh
ln CONFIG.1 upload.1
refused_at_temporary_name "the configuration under the temporary name" "the configuration"
fresh
cp CONFIG.1 CONFIG.DAT
enter LOGS
quorvex dat
check "quorvex dat run in the log directory" 5 "Runtime error 005 at 0000:01A2." "quorvex dat"
if ((can_switch_user)); then
  fresh
  as_nobody
  mkdir -m 1777 "$scratch/shared"
  setpriv --reuid="$other_user" --regid="$other_user" --clear-groups touch "$scratch/shared/upload.1"
  enter "$scratch/shared"
  refused_at_temporary_name "another user's file in a shared directory" "sticky bit"
  enter /
  rm -rf "$scratch/shared"
fi
fresh
: >upload.1
exec 9<upload.1
flock -n 9
quorvex 1
exec 9<&-
check "another run's temporary file" 32 "Runtime error 032 at 0000:01A2." "working directory of its own"

# --- Space --------------------------------------------------------------------------

fresh
cp -r LOGS "$scratch/original"
limit=(prlimit --fsize=1024)
quorvex 1
check "file-size limit" 101 "Runtime error 101 at 0000:0246." "ulimit -f"
if same_logs "$scratch/original"; then pass "the logs are as they were after the limit"; else
  fail "the logs are as they were after the limit" "they changed"; fi
rm -rf "$scratch/original"
if [[ -e upload.1 ]]; then
  limit=()
  quorvex 1
  if [[ $status == 0 ]] && [[ $(ls -A) == "$(printf 'CONFIG.1\nDATA\nLOGS')" ]] && same_logs "$C/expected"; then
    listed "the next run removes what a stop left" "upload.1"
  else
    fail "the next run removes what a stop left" "status $status; left: $(ls -A)"
  fi
else
  fail "a stop leaves its temporary file" "no upload.1 after the stop"
fi
if ((can_mount)); then
  fresh
  enter /
  rm -rf "$C"
  "$make_bbs" "$C" --users 1000 --records 20000 --orphans 50 >/dev/null 2>&1
  mkdir "$scratch/small"
  mount -t tmpfs -o size=512k,mode=0755 tmpfs "$scratch/small"
  cp -r "$C/BBS/LOGS" "$scratch/original"
  enter "$scratch/small"
  quorvex 1
  check "the working directory's disk is full" 101 "Runtime error 101 at 0000:0207." "df -h ."
  enter "$C/BBS"
  if same_logs "$scratch/original"; then pass "the logs are as they were after the full disk"; else
    fail "the logs are as they were after the full disk" "they changed"; fi
  rm -rf "$scratch/original"
  enter /
  umount "$scratch/small"
  fresh
  enter /
  mount -t tmpfs -o size=64k tmpfs "$C"
  "$make_bbs" "$C" >/dev/null 2>&1
  head -c 1M /dev/zero >"$C/filler" 2>/dev/null
  enter "$scratch"
  quorvex 1
  check "the log's disk is full, the working directory elsewhere" 101 "Runtime error 101 at 0000:0284."
  left=$(ls -A "$C/BBS/LOGS" | grep -v -x -e UPLOAD.DAT -e DOWNLOAD.DAT)
  if [[ -z $left ]]; then pass "nothing is left beside the log"; else
    fail "nothing is left beside the log" "$left is"; fi
  rm -f upload.1
  enter /
  umount "$C"
else
  skip "full disks" "no mount namespace can be made here"
fi

# --- Putting the cleaned log in place ------------------------------------------------

dry_run_foresees() {  # LABEL
  quorvex --dry-run 1
  check "$1, foreseen by --dry-run" 5 "Runtime error 005 at 0000:0284." "--dry-run"
}
if ((can_switch_user)); then
  fresh
  as_nobody
  chown 0:0 LOGS/UPLOAD.DAT
  chmod 0666 LOGS/UPLOAD.DAT
  cp LOGS/UPLOAD.DAT "$scratch/upload"
  quorvex 1
  check "a log of another owner" 5 "Runtime error 005 at 0000:0284." "as the logs' owner or as root"
  if cmp -s LOGS/UPLOAD.DAT "$scratch/upload"; then pass "the log of another owner is as it was"; else
    fail "the log of another owner is as it was" "it changed"; fi
  dry_run_foresees "a log of another owner"
  fresh
  as_nobody
  chgrp "$other_user" LOGS/UPLOAD.DAT
  quorvex 1
  check "a log of a group the owner is not in" 5 "Runtime error 005 at 0000:0284." "not in the log's group"
  dry_run_foresees "a log of a group the owner is not in"
  fresh
  as_nobody
  chown 0:0 LOGS
  quorvex 1
  check "a log directory the user may not write" 5 "Runtime error 005 at 0000:0284."
  dry_run_foresees "a log directory the user may not write"
fi
fresh
ln LOGS/UPLOAD.DAT LOGS/UPLOAD.OLD
quorvex 1
check "a log with a second hard link" 5 "Runtime error 005 at 0000:0284." "stat -c %h UPLOAD.DAT"
dry_run_foresees "a log with a second hard link"
(cd LOGS && find "$C" -samefile UPLOAD.DAT) >"$scratch/names"
if grep -qx "$C/BBS/LOGS/UPLOAD.OLD" "$scratch/names"; then
  listed "find names the second link" "find /srv/bbs -samefile UPLOAD.DAT"
else
  fail "find names the second link" "$(cat "$scratch/names")"
fi
fresh
ln LOGS/UPLOAD.DAT LOGS/UPLOAD.BAK
quorvex 1
check "UPLOAD.BAK may be the second name" 0 "$ended_as_it_should" "UPLOAD.BAK"
# A stopped run's private directory with a log in it that holds a record
# found nowhere else (one more than the log has).
fresh
left=LOGS/.UPLOAD.DAT.1-$(stat -c %s LOGS/UPLOAD.DAT)-0.0
mkdir -m 700 "$left"
{ cat LOGS/UPLOAD.DAT; head -c 151 LOGS/UPLOAD.DAT; } >"$left/log"
quorvex 1
check "a private directory that holds a record's only copy" 5 \
  "Runtime error 005 at 0000:0284." "ls -la LOGS/.UPLOAD.DAT.*" "LOGS/.UPLOAD.DAT.*/log"
dry_run_foresees "a private directory that holds a record's only copy"
if [[ -f $left/log ]]; then pass "the private directory is kept whole"; else
  fail "the private directory is kept whole" "its log is gone"; fi
cp "$left/log" LOGS/UPLOAD.DAT
rm -r "$left"
quorvex 1
check "the private directory's log put back as the log" 0 "$ended_as_it_should"

# A run stalled in the upload pass of a BBS of 10,000 removals, on a console
# that is not read yet: they fill any pipe. Fd 9 reads the console.
start_stalled_run() {
  fresh
  enter /
  rm -rf "$C"
  "$make_bbs" "$C" --users 1000 --records 20000 --orphans 50 >/dev/null 2>&1
  enter "$C/BBS"
  rm -f "$scratch/console-pipe"
  mkfifo "$scratch/console-pipe"
  env -i "SYSTEM=C:\\BBS" "QUORVEX_DRIVE_C=$C" "$program" 1 \
    >"$scratch/report" 2>"$scratch/console-pipe" 8<&- &
  running=$!
  exec 9<"$scratch/console-pipe"
  while IFS= read -r line <&9 && [[ $line != "* cleaned -> "* ]]; do :; done
}
end_stalled_run() {
  cat <&9 >"$scratch/console"
  exec 9<&-
  wait "$running"
  status=$?
}
start_stalled_run
head -c 151 LOGS/UPLOAD.DAT >"$scratch/record"
cat "$scratch/record" >>LOGS/UPLOAD.DAT # another node's record
end_stalled_run
check "another node wrote to the log during the run" 32 "Runtime error 032 at 0000:0284."
start_stalled_run
kill -TERM "$running"
end_stalled_run
if [[ $status == 255 && -e upload.1 ]]; then
  quorvex 1
  if [[ $status == 0 && ! -e upload.1 && ! -e download.1 ]]; then
    listed "the unit's stop leaves upload.1, the next run removes it" "the unit's stop"
  else
    fail "the unit's stop leaves upload.1, the next run removes it" "status $status; left: $(ls -A)"
  fi
else
  fail "the unit's stop leaves upload.1" "status $status; in the working directory: $(ls -A)"
fi

# --- On a terminal --------------------------------------------------------------------

# The screen the sample's run leaves: each row as the last text written over
# it from column 1 leaves it.
final_screen() {
  python3 -c '
import sys
rows = sys.stdin.buffer.read().decode("utf-8", "replace").split("\n")
for row in rows:
    line = ""
    for part in row.split("\r"):
        line = part + line[len(part):]
    print(line)'
}
if command -v script >/dev/null && command -v python3 >/dev/null; then
  fresh
  env -i "SYSTEM=C:\\BBS" "QUORVEX_DRIVE_C=$C" PATH=/usr/bin:/bin TERM=dumb \
    script -qec "stty cols 80; $program 1" /dev/null </dev/null >"$scratch/terminal"
  if final_screen <"$scratch/terminal" | grep -qxF "* Done cleaning Download.Dat..erald-Worthi"; then
    listed "a shorter message over a longer name on a terminal" \
      "* Done cleaning Download.Dat..erald-Worthi"
  else
    fail "a shorter message over a longer name on a terminal" "$(final_screen <"$scratch/terminal")"
  fi
else
  skip "on a terminal" "needs script and python3"
fi

# --- The command line -------------------------------------------------------------------

fresh
quorvex --dryrun 1
check "a mistyped option" 100 "quorvex: unknown option '--dryrun'
$usage"
quorvex
check "no node" 100 "$usage"

# The command of the Troubleshooting section, as README.md has it.
directories_command=$(awk '/^## /{s = ($0 == "## Troubleshooting")} s && /^```/{if (f) exit; f = 1; next} s && f' \
  "$source/README.md")
fresh
bash -c "$directories_command" >"$scratch/directories" 2>&1
if [[ $(cat "$scratch/directories") == "$(printf 'C:\\BBS\\DATA\nC:\\BBS\\LOGS')" ]]; then
  listed "the configuration's directories, printed" "$directories_command"
else
  fail "the configuration's directories, printed" "$(cat "$scratch/directories")"
fi

# --- Running from a schedule ----------------------------------------------------

schedule=$(awk '/^## /{s = ($0 == "## Running from a schedule")} s' "$source/README.md")
manual_examples=$(awk '/^\.SH /{s = ($0 == ".SH EXAMPLES")} s' "$source/man/quorvex.1" |
  sed -e 's/\\e/\\/g' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g")
# The crontab line of README.md, the same in the manual page, as cron runs
# it: the five time fields gone, each \% made %, in /bin/sh with the
# crontab's variables and cron's PATH (the program's copy standing for
# /usr/bin/quorvex), at the tables' paths made the sample's.
cron_line=$(grep -m1 '^30 4 \* \* \* ' <<<"$schedule")
# in_schedule LABEL TEXT...: README.md's "Running from a schedule" and the
# manual page's EXAMPLES give each TEXT.
in_schedule() {
  local label=$1 problems="" text
  shift
  for text in "$@"; do
    grep -qF -- "$text" <<<"$schedule" || problems+="README.md's \"Running from a schedule\" lacks '$text'; "
    grep -qF -- "$text" <<<"$manual_examples" || problems+="man/quorvex.1's EXAMPLES lacks '$text'; "
  done
  if [[ -z $problems ]]; then pass "$label"; else fail "$label" "${problems%; }"; fi
}
# As the BBS's account (nobody here) where the script may switch to it, as
# the account's crontab runs it, into a log directory of that account's.
cron_run() {
  local command as=()
  command=$(sed -e 's/^\([^ ]* \)\{5\}//' -e 's/\\%/%/g' -e "s|/srv/bbs/c|$C|g" \
    -e "s|/var/log/quorvex/node1.log|$scratch/cron/cron.log|g" <<<"$cron_line")
  mkdir -p "$scratch/cron"
  if ((can_switch_user)); then
    chown -R "$nobody:$nobody" "$C" "$scratch/cron"
    as=(setpriv --reuid="$nobody" --regid="$nobody" --clear-groups)
  fi
  "${as[@]}" env -i "SYSTEM=C:\\BBS" "QUORVEX_DRIVE_C=$C" "PATH=$scratch:/usr/bin:/bin" /bin/sh -c "$command"
}
ends_with_run_line() {  # STATUS
  tail -n 1 "$scratch/cron/cron.log" |
    grep -qE "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} node 1 status $1\$"
}
if [[ -z $cron_line ]]; then
  fail "the crontab line" "README.md's \"Running from a schedule\" has none"
elif ! grep -qxF -- "$cron_line" <<<"$manual_examples"; then
  fail "the crontab line" "man/quorvex.1's EXAMPLES lacks '$cron_line'"
else
  fresh
  rm -f "$scratch/cron/cron.log"
  cron_run
  if ends_with_run_line 0 && same_logs "$C/expected" && [[ -f LOGS/UPLOAD.BAK ]] &&
    [[ $(head -n -1 "$scratch/cron/cron.log") == "* Removed 4 of 12 records."$'\n'"* Removed 4 of 12 records." ]]; then
    pass "the crontab line, as the BBS's account, cleans with a backup and logs only the counts and the date, node and status"
  else
    fail "the crontab line, as the BBS's account, cleans with a backup and logs only the counts and the date, node and status" \
      "$(tail -n 3 "$scratch/cron/cron.log")"
  fi
  fresh
  rm LOGS/DOWNLOAD.DAT
  cron_run
  if ends_with_run_line 2 && ! grep -q '0185\.$' "$scratch/cron/cron.log" &&
    grep -q '0185\.' "$scratch/cron/cron.log" &&
    [[ $(tr -d '\r' <"$scratch/cron/cron.log" | grep -c '0185\.$') == 1 ]]; then
    in_schedule "the failure report in the cron log ends in CR LF" \
      "grep '0185\\.\$'" "grep '0185\\.'" "tr -d '\\r'"
  else
    fail "the failure report in the cron log ends in CR LF" "$(tail -n 3 "$scratch/cron/cron.log" | od -c | tail -n 4)"
  fi
fi
batch_order=$(grep -o 'test the highest status first: [0-9, ]*, then 1' <<<"$schedule" | tr -d '\n')
statuses=$(awk '/^## Exit statuses/{s = 1; next} /^## /{s = 0} s' "$source/README.md" |
  grep -oE '^\| [0-9]+ ' | tr -dc '0-9\n' | sort -rnu | awk '$1 >= 32' | paste -sd, | sed 's/,/, /g')
if [[ $batch_order == "test the highest status first: $statuses, then 1" ]]; then
  pass "the batch order has every status from 32 up, highest first"
else
  fail "the batch order has every status from 32 up, highest first" \
    "'$batch_order', where the statuses are $statuses"
fi

echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
