#!/usr/bin/python3
"""Checks that the language file holds every text identifier the code translates.

usage: assets_check_language.py SOURCE_DIR LANGUAGE_FILE
Scans the C++ sources below SOURCE_DIR for identifiers written as string literals in
TRANS("..."), NEEDS_TRANS("...") and translate("...") calls and reports each that the
language file lacks (identifiers compare without regard to case, as the program looks
them up). Exits non-zero when one is missing or the file's head is wrong.
"""
import os
import re
import sys

CALL = re.compile(r'\b(?:TRANS|NEEDS_TRANS|translate)\s*\(\s*"((?:[^"\\\n]|\\.)*)"\s*\)')


def unescape(text):
    return re.sub(r'\\(["\'tnr])', lambda m: {"t": "\t", "n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), text)


def close_quote(line, start):
    i = start
    while i < len(line):
        if line[i] == '"' and (i == 0 or line[i - 1] != "\\"):
            return i
        i += 1
    return len(line)


def language_entries(path):
    with open(path, "rb") as f:
        raw = f.read()
    problems = [] if raw.startswith(b"\xef\xbb\xbf") else ["the file does not start with the UTF-8 signature"]
    lines = [l.strip() for l in raw.decode("utf-8-sig").splitlines()]
    if lines[:2] != ["language: English", "countries: en us"]:
        problems.append("the file does not open with its language and countries lines")
    entries = {}
    for line in lines:
        if not line.startswith('"'):
            continue
        end = close_quote(line, 1)
        key = unescape(line[1:end])
        open_ = close_quote(line, end + 1)
        value = unescape(line[open_ + 1:close_quote(line, open_ + 1)])
        if key and value:
            entries[key.lower()] = value
    return entries, problems


def used_identifiers(root):
    found = {}
    for dirpath, _, files in os.walk(root):
        for name in files:
            if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for ident in CALL.findall(f.read()):
                    found.setdefault(unescape(ident), os.path.relpath(path, root))
    return found


def main():
    entries, problems = language_entries(sys.argv[2])
    for ident, where in sorted(used_identifiers(sys.argv[1]).items()):
        if ident.lower() not in entries:
            problems.append("%s (used in %s) is missing from the language file" % (ident, where))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
