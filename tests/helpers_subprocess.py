"""Runs test code in a fresh interpreter, for behaviour that happens once per process."""

import json
import os
import subprocess
import sys
import textwrap

import support

TESTS = os.path.dirname(os.path.abspath(support.__file__))

# Gives a child the walkers of support.py (`entries`, `module_entries`, ...), with the tests
# folder on its path only while it imports them.
WALKERS = f'''
import sys as _sys
_sys.path.insert(0, {TESTS!r})
from support import entries, last_entry, module_entries
del _sys.path[0]
'''

# Given to every child: `emit(value)` hands a JSON value back to the test, `ARG` is the value
# that the test passed in, and the walkers.
PRELUDE = WALKERS + '''
import json as _json

ARG = _json.loads(_sys.argv[1])


def emit(value):
    print(_json.dumps(value), flush=True)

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
