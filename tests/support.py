"""Helpers shared by the tests: traceback walkers, the leak check, and small objects for the
tests of the column and value lists. Test files and child interpreters import it by name."""
import gc
import sys
import types

# The file name of the module's traceback entries.
MODULE_FILE = "Tessivane.py"


def _traceback(source):
    """The traceback of an exception or of pytest's ExceptionInfo; a traceback as it is."""
    if isinstance(source, BaseException):
        return source.__traceback__
    if source is None or isinstance(source, types.TracebackType):
        return source
    return source.tb


def entries(source):
    """(co_name, co_filename, tb_lineno) of every traceback entry, outermost first."""
    found = []
    tb = _traceback(source)
    while tb is not None:
        code = tb.tb_frame.f_code
        found.append((code.co_name, code.co_filename, tb.tb_lineno))
        tb = tb.tb_next
    return found


def module_entries(source):
    """The entries that the module added (file "Tessivane.py"), outermost first; an error
    raised in Python code has that code's frames inside them."""
    return [entry for entry in entries(source) if entry[1] == MODULE_FILE]


def last_entry(source):
    """The innermost entry, or None when there is none."""
    found = entries(source)
    return found[-1] if found else None


def inward_entries(source):
    """The entries from the module's first one inward: the module's own in full, those of
    Python code that it called by their code names."""
    found = []
    for entry in entries(source):
        if entry[1] == MODULE_FILE:
            found.append(entry)
        elif found:
            found.append(entry[0])
    return found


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


class Record:
    """An object whose attribute dictionary holds the given attributes, in order."""

    def __init__(self, *pairs):
        for name, value in pairs:
            self.__dict__[name] = value


class Mapped:
    """An object whose attribute dictionary (what vars() gives) is any object at all."""

    def __init__(self, mapping):
        self.mapping = mapping

    @property
    def __dict__(self):
        return self.mapping


class Slotted:
    __slots__ = ("a",)


class NoneLike:
    def __eq__(self, other):
        return other is None

    __hash__ = object.__hash__


class Raising:
    """Raises from whichever special method is named."""

    def __init__(self, where):
        self.where = where

    def __eq__(self, other):
        if self.where == "eq":
            raise ArithmeticError("eq")
        if self.where == "truth":
            return Raising("bool")
        return False

    __hash__ = object.__hash__

    def __bool__(self):
        if self.where == "bool":
            raise ArithmeticError("bool")
        return True

    def __str__(self):
        if self.where == "str":
            raise ArithmeticError("str")
        return "1"

    def __int__(self):
        raise ArithmeticError("int")


# (test, allocation points) of each allocation-failure sweep, shown at the end of the run.
SWEEP_FIGURES = []
