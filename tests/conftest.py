import gc
import sys

import pytest
from hypothesis import settings

# Examples run under the sanitizers and on small machines too: no time limit per example.
settings.register_profile("kelvora", deadline=None)
settings.load_profile("kelvora")


def assert_no_leak(func, *args, warmup=20, rounds=200, attempts=3, **kwargs):
    """Calls func(*args, **kwargs) many times after a warm-up and asserts that the number of
    allocated blocks does not grow. An exception raised by func counts as a normal outcome,
    so error paths can be checked too. The interpreter's own caches (text files, the type
    attribute cache) can move by some blocks either way over a round; a leak grows in every
    round, so the check passes when any of a few rounds stays flat."""

    def run(n):
        for _ in range(n):
            try:
                func(*args, **kwargs)
            except BaseException:
                pass

    run(warmup)
    # A leak of one block per call grows by `rounds`; the caches by far less.
    limit = max(10, rounds // 8)
    growth = []
    for _ in range(attempts):
        gc.collect()
        before = sys.getallocatedblocks()
        run(rounds)
        gc.collect()
        growth.append(sys.getallocatedblocks() - before)
        if growth[-1] < limit:
            return
    raise AssertionError(f"allocated blocks grew by {growth} over rounds of {rounds} calls")


@pytest.fixture
def no_leak():
    return assert_no_leak


def last_entry(excinfo):
    """(co_name, co_filename, tb_lineno) of the innermost traceback entry."""
    tb = excinfo.tb if hasattr(excinfo, "tb") else excinfo.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    code = tb.tb_frame.f_code
    return code.co_name, code.co_filename, tb.tb_lineno


@pytest.fixture
def entry_of():
    return last_entry


def pytest_terminal_summary(terminalreporter):
    from support import SWEEP_FIGURES

    if SWEEP_FIGURES:
        terminalreporter.section("allocation points swept")
        for case, points in SWEEP_FIGURES:
            terminalreporter.write_line(f"{points:6d}  {case}")
