"""Runs test code in a fresh interpreter, for behaviour that happens once per process."""

import json
import os
import subprocess
import sys
import textwrap

# Given to every child: `emit(value)` hands a JSON value back to the test, `entries(exc)`
# lists an exception's traceback entries and `ours(exc)` those that the module added (file
# "Tessivane.py"); `ARG` is the value that the test passed in.
PRELUDE = '''
import json as _json
import sys as _sys

ARG = _json.loads(_sys.argv[1])


def emit(value):
    print(_json.dumps(value), flush=True)


def entries(exc):
    """[co_name, co_filename, tb_lineno] of every traceback entry, outermost first."""
    found = []
    tb = exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        found.append([code.co_name, code.co_filename, tb.tb_lineno])
        tb = tb.tb_next
    return found


def ours(exc):
    return [entry for entry in entries(exc) if entry[1] == "Tessivane.py"]

'''


def run_python(*parts, arg=None, env=None, timeout=120):
    """Runs the code parts, one after the other, in a new interpreter and returns the values
    that it emitted, in order. The child must exit with status 0 and write nothing to stderr
    (no warning, no ignored exception)."""
    code = PRELUDE + "\n".join(textwrap.dedent(part) for part in parts)
    proc = subprocess.run(
        [sys.executable, "-P", "-c", code, json.dumps(arg)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ, **(env or {})),
    )
    assert proc.returncode == 0 and proc.stderr == "", (
        f"child exited with {proc.returncode}\n"
        f"--- stderr:\n{proc.stderr}\n--- stdout:\n{proc.stdout}")
    return [json.loads(line) for line in proc.stdout.splitlines()]
