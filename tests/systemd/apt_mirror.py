#!/usr/bin/env python3
"""Prints the mirror URI that this machine's apt sources use for a Debian suite.

Reads /etc/apt/sources.list and /etc/apt/sources.list.d/, in both the one-line and the deb822
form, and prints the first "deb" source whose suites hold SUITE itself (not SUITE-updates or
SUITE-security) with component main. Exits with status 1 when there is none.
Usage: apt_mirror.py SUITE [APT_DIR]
"""
import pathlib
import sys


def one_line_sources(text):
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if not words or words[0] != "deb":
            continue
        words = words[1:]
        if words and words[0].startswith("["):
            while words and not words[0].endswith("]"):
                words = words[1:]
            words = words[1:]
        if len(words) >= 3:
            yield ["deb"], [words[0]], [words[1]], words[2:]


def deb822_sources(text):
    for paragraph in text.split("\n\n"):
        fields = {}
        for line in paragraph.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.split()
        if fields.get("enabled", ["yes"]) != ["no"]:
            yield (fields.get("types", []), fields.get("uris", []), fields.get("suites", []),
                   fields.get("components", []))


def sources(apt_dir):
    main_list = apt_dir / "sources.list"
    if main_list.is_file():
        yield from one_line_sources(main_list.read_text())
    parts = apt_dir / "sources.list.d"
    for path in sorted(parts.glob("*")) if parts.is_dir() else []:
        if path.suffix == ".list":
            yield from one_line_sources(path.read_text())
        elif path.suffix == ".sources":
            yield from deb822_sources(path.read_text())


def main():
    suite = sys.argv[1]
    apt_dir = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else "/etc/apt")
    for types, uris, suites, components in sources(apt_dir):
        if "deb" in types and suite in suites and "main" in components and uris:
            print(uris[0])
            return 0
    print(f"no apt source for {suite} main in {apt_dir}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
