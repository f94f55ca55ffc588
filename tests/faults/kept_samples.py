#!/usr/bin/env python3
"""Checks what a text-format scrape kept of each scope's reply after a fault.

    kept_samples.py SCRAPE [--whole SCOPE=REPLY] [--cut SCOPE=REPLY] [--none SCOPE=REPLY]...

--whole  REPLY is a good table: every cell is in the scrape with its value, no other sample of
         the table's families is, and dovecot_up of the scope is 1.
--cut    REPLY is what a broken service sent: the rows that arrived whole before the fault (a
         line cut short, or one longer than 65,535 bytes) are in the scrape with their values,
         no row after the fault is, and dovecot_up is 0.
--none   REPLY is the good table of a scope whose reply was of no use: none of its cells is in
         the scrape, and dovecot_up is 0.

Every scope checked has exactly one dovecot_up sample. Prints one line per mismatch; exit
status 1 when there is any.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from table_samples import (  # noqa: E402
    expected_samples, missing_or_different, prefix_of, report, scraped_samples)

MAX_LINE = 65535


def rows_before_fault(reply):
    """The reply up to the first line that is cut short or too long, and the rows after it."""
    lines = reply.split(b"\n")
    whole, after = [], []
    for index, line in enumerate(lines[:-1]):  # the last piece has no line feed
        if len(line) > MAX_LINE:
            after = [row for row in lines[index + 1:-1] if row.strip()]
            break
        whole.append(line)
    return b"\n".join(whole).decode() + "\n", b"\n".join(after).decode() + "\n"


def read(path):
    with open(path, "rb") as file:
        return file.read()


def count_up(text, scope):
    series = f'dovecot_up{{scope="{scope}"}} '
    return sum(1 for line in text.splitlines() if line.startswith(series))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scrape")
    for kind in ("whole", "cut", "none"):
        parser.add_argument("--" + kind, action="append", default=[], metavar="SCOPE=REPLY")
    args = parser.parse_args()
    text = read(args.scrape).decode(errors="replace")
    scraped = scraped_samples(text)
    problems = []

    def check_up(scope, expected):
        if count_up(text, scope) != 1:
            problems.append(f"{scope}: {count_up(text, scope)} dovecot_up samples")
        up = scraped.get(f'dovecot_up{{scope="{scope}"}}')
        if up != expected:
            problems.append(f"{scope}: dovecot_up is {up}, expected {expected}")

    def check_present(scope, expected):
        problems.extend(missing_or_different(scope, expected, scraped))

    def check_absent(scope, unwanted):
        for series in unwanted:
            if series in scraped:
                problems.append(f"{scope}: {series} should not be in the scrape")

    for argument in args.whole:
        scope, path = argument.split("=", 1)
        reply = read(path).decode()
        expected = expected_samples(scope, reply)
        check_present(scope, expected)
        prefix = prefix_of(scope, reply)
        check_absent(scope, [s for s in scraped if s.startswith(prefix) and s not in expected])
        check_up(scope, 1)
    for argument in args.cut:
        scope, path = argument.split("=", 1)
        before, after = rows_before_fault(read(path))
        if before.count("\n") > 1:  # a header and rows
            check_present(scope, expected_samples(scope, before))
        if after.strip():
            header = before.split("\n", 1)[0]
            check_absent(scope, expected_samples(scope, header + "\n" + after))
        check_up(scope, 0)
    for argument in args.none:
        scope, path = argument.split("=", 1)
        check_absent(scope, expected_samples(scope, read(path).decode()))
        check_up(scope, 0)

    return report(problems)


if __name__ == "__main__":
    sys.exit(main())
