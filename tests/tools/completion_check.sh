#!/usr/bin/env bash
# Drives the bash completion of mdbtool and picdecode as readline would: COMP_WORDS split the way
# bash splits a command line (at spaces and '='), COMP_CWORD the word under the cursor, then the
# completion function; prints the candidates (COMPREPLY) of each case, one a line, after a line
# "== CASE", after a first line "WORK FOLDER" naming the folder of files it made. Usage: completion_check.sh COMPLETION_FILE BIN_DIR MDB_FILE
set -u
source "$1"
PATH="$2:$PATH"
mdb=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub folder"
: >"$work/a.mdb"
: >"$work/b.txt"
: >"$work/c.png"
: >"$work/sub folder/-dash.mdb"
cd "$work/sub folder"
echo "WORK $work"

# complete WORD... : the last word is the one being typed.
complete_at() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local f
    f=$(complete -p "$1" | sed 's/.*-F \([^ ]*\) .*/\1/')
    "$f" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

case_() { echo "== $1"; shift; complete_at "$@"; }

case_ verbs mdbtool ro
case_ verbs-all-c mdbtool c
case_ options mdbtool rows --f
case_ option-value mdbtool rows --format = c
case_ option-value-empty mdbtool schema --sql =
case_ files mdbtool tables "$work/"
case_ tables mdbtool rows "$mdb" Cu
case_ table-with-space mdbtool count "$mdb" Order
case_ columns mdbtool get "$mdb" Customers Comp
case_ queries mdbtool queries "$mdb" Sales\ by
case_ columns-of-spaced-table mdbtool get "$mdb" 'Order\ Details' Pro
case_ assignments mdbtool insert "$mdb" Categories Cat
case_ row-none mdbtool get "$mdb" Customers CompanyName ""
case_ dir mdbtool export "$mdb" Categories Picture "$work/"
case_ picdecode-options picdecode --v
case_ picdecode-file picdecode "$work/"
case_ picdecode-png picdecode "$work/b.txt" "$work/"
case_ after-dashdash mdbtool tables -- -
case_ options-before-dashdash mdbtool tables --pass
case_ props-objects mdbtool props "$mdb" Sales
case_ import-csv-or-column mdbtool import "$mdb" Categories P
case_ import-dir mdbtool import "$mdb" Categories Picture "$work/"
case_ system-tables mdbtool count -S "$mdb" MSysO
