#!/usr/bin/env python3
"""Reads a length-delimited stream of MetricFamily messages and prints each family's name.

    delimited_families.py FILE

Each message is a varint length and that many bytes; a family's name is its field 1. The exit
status is 1 when the stream does not split into whole messages, or holds none.
"""

import sys


def varint(data, at):
    value, shift = 0, 0
    while True:
        if at >= len(data) or shift > 63:
            raise ValueError("truncated varint")
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def family_name(message):
    at = 0
    while at < len(message):
        key, at = varint(message, at)
        field, wire_type = key >> 3, key & 7
        if wire_type == 0:
            _, at = varint(message, at)
        elif wire_type == 2:
            length, at = varint(message, at)
            if field == 1:
                return message[at:at + length].decode()
            at += length
        else:
            raise ValueError(f"unexpected wire type {wire_type}")
    raise ValueError("a family without a name")


def main():
    data = open(sys.argv[1], "rb").read()
    at, count = 0, 0
    try:
        while at < len(data):
            length, at = varint(data, at)
            if at + length > len(data):
                raise ValueError("truncated message")
            print(family_name(data[at:at + length]))
            at += length
            count += 1
    except ValueError as error:
        print(f"not a delimited stream at byte {at}: {error}", file=sys.stderr)
        return 1
    return 0 if count else 1


if __name__ == "__main__":
    sys.exit(main())
