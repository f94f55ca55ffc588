#!/usr/bin/env python3
"""Checks that a text-format scrape holds every cell of the given Dovecot replies, and no more.

    table_samples.py SCRAPE SCOPE=REPLY_FILE...

Each reply is parsed here on its own terms (a global table split at white space, a per-entity
table split at tabs), each cell turned into the sample mailtally should publish, and the
scrape's samples of that table compared by value. Prints one line per mismatch; exit status 1
when there is any, or when a reply has no cell at all.
"""

import math
import re
import sys

# Dovecot writes these as whole seconds, ".", and microseconds without zero padding.
TIME_COLUMNS = {"user_cpu", "sys_cpu", "clock_time"}
SAMPLE_LINE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[^}]*\})? (\S+)$')


def cell_value(column, cell):
    if column in TIME_COLUMNS and "." in cell:
        seconds, micros = cell.split(".", 1)
        return int(seconds) + int(micros) / 1e6
    return float(cell)


def expected_samples(scope, reply):
    lines = [line.rstrip("\r") for line in reply.split("\n")]
    samples = {}
    if scope == "global":
        names, values = lines[0].split(), lines[1].split()
        for name, value in zip(names, values, strict=True):
            samples[f"dovecot_global_{name}"] = cell_value(name, value)
        return samples
    header = lines[0].split("\t")
    key, columns = header[0], header[1:]
    for row in lines[1:]:
        if not row.strip():
            break
        fields = row.split("\t")
        entity = fields[0] or "empty_user"
        for column, cell in zip(columns, fields[1:], strict=True):
            samples[f'dovecot_{key}_{column}{{{key}="{entity}"}}'] = cell_value(column, cell)
    return samples


def scraped_samples(text):
    samples = {}
    for line in text.splitlines():
        match = SAMPLE_LINE.match(line)
        if match:
            samples[match[1] + (match[2] or "")] = float(match[3])
    return samples


def prefix_of(scope, reply):
    return "dovecot_global_" if scope == "global" else f"dovecot_{reply.split(chr(9), 1)[0]}_"


def missing_or_different(scope, expected, scraped):
    """A mismatch for every expected sample the scrape lacks or holds with another value."""
    problems = []
    for series, value in expected.items():
        got = scraped.get(series)
        if got is None:
            problems.append(f"{scope}: missing {series}")
        elif not math.isclose(got, value, rel_tol=1e-12):
            problems.append(f"{scope}: {series} is {got}, the reply says {value}")
    return problems


def report(problems):
    """Prints the first mismatches and returns the exit status."""
    for problem in problems[:20]:
        print(problem)
    if len(problems) > 20:
        print(f"... {len(problems)} mismatches in all")
    return 1 if problems else 0


def main():
    scraped = scraped_samples(open(sys.argv[1]).read())
    problems = []
    for argument in sys.argv[2:]:
        scope, path = argument.split("=", 1)
        reply = open(path).read()
        expected = expected_samples(scope, reply)
        if not expected:
            problems.append(f"{scope}: the reply has no cell")
        problems += missing_or_different(scope, expected, scraped)
        prefix = prefix_of(scope, reply)
        for series in scraped:
            if series.startswith(prefix) and series not in expected:
                problems.append(f"{scope}: {series} is not in the reply")
        up = scraped.get(f'dovecot_up{{scope="{scope}"}}')
        if up != 1:
            problems.append(f"{scope}: dovecot_up is {up}")
    return report(problems)


if __name__ == "__main__":
    sys.exit(main())
