#!/usr/bin/env python3
"""Reads `mdbtool rows` of one table in all three formats and checks that Python's csv and json
modules give back the same values as the tab-separated form (long binary values through their
length and SHA-256). With --mdbtools, also checks the CSV against `mdb-export -b hex` and the JSON
against `mdb-json` (which leaves out null values). Prints one line per failure; exit status 1 then."""
import base64
import csv
import hashlib
import io
import json
import subprocess
import sys


def run(args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")


def unescape_tsv(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            out.append({"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}[s[i + 1]])
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def same(tsv, binary, text):
    """tsv: the TSV field; binary: the value's bytes from CSV/JSON, or None for text; text: the text."""
    if binary is not None:
        digest = f"{len(binary)}:{hashlib.sha256(binary).hexdigest()}"
        return tsv in (digest, binary.hex().upper())
    return unescape_tsv(tsv) == text


def main():
    mdbtool, path, table = sys.argv[1:4]
    with_mdbtools = "--mdbtools" in sys.argv
    failures = []
    tsv_rows = [line.split("\t")[1:] for line in run([mdbtool, "rows", path, table]).split("\n") if line]
    csv_rows = list(csv.reader(io.StringIO(run([mdbtool, "rows", "--format=csv", path, table]), newline="")))
    json_text = run([mdbtool, "rows", "--format=json", path, table])
    json_rows = [json.loads(line) for line in json_text.split("\n") if line]
    header, csv_rows = csv_rows[0], csv_rows[1:]
    if not (len(tsv_rows) == len(csv_rows) == len(json_rows)):
        failures.append(f"row counts differ: tsv {len(tsv_rows)}, csv {len(csv_rows)}, json {len(json_rows)}")
    for n, (t, c, j) in enumerate(zip(tsv_rows, csv_rows, json_rows)):
        if list(j.keys()) != header:
            failures.append(f"row {n}: json keys {list(j.keys())} != csv header {header}")
        for k, name in enumerate(header):
            jv = j.get(name)
            if t[k] == "NULL" and jv is None and c[k] == "":
                continue
            if isinstance(jv, dict):
                ok = same(t[k], base64.b64decode(jv["$binary"]), None) and same(t[k], bytes.fromhex(c[k]), None)
            elif isinstance(jv, str):
                ok = same(t[k], None, c[k]) and jv == c[k]
            else:
                ok = same(t[k], None, c[k]) and isinstance(jv, (int, float)) and float(c[k]) == jv
            if not ok:
                failures.append(f"row {n} column {name}: tsv {t[k][:60]!r} csv {c[k][:60]!r} json {str(jv)[:60]!r}")
    if with_mdbtools:
        ours = run([mdbtool, "rows", "--format=csv", path, table])
        theirs = run(["mdb-export", "-b", "hex", path, table])
        if list(csv.reader(io.StringIO(ours))) != list(csv.reader(io.StringIO(theirs))):
            failures.append("csv differs from mdb-export -b hex")
        theirs_json = [json.loads(line) for line in run(["mdb-json", path, table]).split("\n") if line]
        ours_json = [{k: v for k, v in row.items() if v is not None} for row in json_rows]
        if ours_json != theirs_json:
            failures.append("json differs from mdb-json")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
