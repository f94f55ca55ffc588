"""Sanitizer reports that cannot be lost, for tests written in Python.

watch() makes every process started afterwards write its sanitizer reports into a private
folder, not to a standard error that a test may redirect, throw away or never read. check()
raises AssertionError with the text of every report not shown before. A report that no check
has shown fails the interpreter at exit. Options already in ASAN_OPTIONS, UBSAN_OPTIONS and
TSAN_OPTIONS are kept, log_path aside; a report of undefined behaviour gets its stack unless they
say otherwise.
"""

import atexit
import os
import shutil
import sys
import tempfile

_folder = None
_shown = set()


def watch():
    """Starts watching, once per interpreter; returns the folder."""
    global _folder
    if _folder is None:
        _folder = tempfile.mkdtemp(prefix="mailtally-sanitizer-reports-")
        atexit.register(_at_exit)
        # One prefix for all three: in a combined build the last one read wins for the process.
        option = "log_path=" + os.path.join(_folder, "report")
        defaults = {"UBSAN_OPTIONS": ["print_stacktrace=1"]}
        for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            existing = [os.environ[variable]] if os.environ.get(variable) else []
            os.environ[variable] = ":".join(defaults.get(variable, []) + existing + [option])
    return _folder


def take():
    """The text of every report not taken before, or "" when there is none."""
    texts = []
    for name in sorted(os.listdir(_folder)) if _folder else []:
        if name in _shown:
            continue
        _shown.add(name)
        with open(os.path.join(_folder, name), encoding="utf-8", errors="replace") as report:
            texts.append("sanitizer report of process %s:\n%s" % (name.rsplit(".", 1)[-1],
                                                                   report.read()))
    return "\n".join(texts)


def check():
    text = take()
    if text:
        raise AssertionError(text)


def _at_exit():
    text = take()
    shutil.rmtree(_folder, ignore_errors=True)
    if text:
        sys.stderr.write("FAIL: " + text)
        sys.stderr.flush()
        os._exit(1)
