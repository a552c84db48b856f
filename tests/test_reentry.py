"""A method that reaches itself again through C code alone (functools.partial) makes no Python
frame between the rounds; the recursion limit must still end the cycle, in a process that
lives on."""

import pytest

from helpers_subprocess import run_python

SETUP = '''
import functools
import os
import sys
import tempfile

from kelvora.Tessivane import Tessivane

sys.setrecursionlimit(400)


class Mapping(dict):
    """An attribute dictionary whose methods can be replaced on it."""


class Row:
    pass


def row_of(mapping):
    row = Row()
    row.__dict__ = mapping
    return row


def outcome(call):
    try:
        return ["ok", repr(call())]
    except BaseException as exc:
        found = module_entries(exc)
        return [type(exc).__name__, found[0], found[-1], len(found)]
'''

CASES = {
    # keys() of the attribute mapping calls generalStrNew on the same object again.
    "generalStrNew": '''
        mapping = Mapping()
        row = row_of(mapping)
        mapping.keys = functools.partial(Tessivane.generalStrNew, None, row)
        emit(outcome(lambda: Tessivane().generalStrNew(row)))
    ''',
    # items() calls generalStr again; each round's discarded failure gives ("", "").
    "generalStr": '''
        mapping = Mapping()
        row = row_of(mapping)
        t = Tessivane()
        t.keysmaps = {}
        mapping.items = functools.partial(Tessivane.generalStr, t, row)
        emit(outcome(lambda: t.generalStr(row)))
    ''',
    # The file name's "%" runs its reflected operator, which calls generalPy again.
    "generalPy": '''
        class Name(str):
            pass

        t = Tessivane()
        name = Name("def.txt")
        Name.__rmod__ = functools.partial(Tessivane.generalPy, t, name, "R")
        os.chdir(tempfile.mkdtemp())
        emit(outcome(lambda: t.generalPy(name, "R", ".")))
        emit([os.listdir("."), t.classname])
    ''',
    # The text form calls removesapce again.
    "removesapce": '''
        class Texted:
            pass

        texted = Texted()
        Texted.__str__ = functools.partial(Tessivane.removesapce, None, texted)
        emit(outcome(lambda: Tessivane().removesapce(texted)))
    ''',
}

ENTRY = "kelvora.Tessivane.Tessivane."


# Where the limit is met inside a round depends on the depth the cycle starts at: at the
# method's own guard (its first line) or at a guarded step of the interpreter's inside it.
@pytest.mark.parametrize("method, expected", [
    ("generalStrNew", [["RecursionError", 89, {85, 86}]]),
    ("generalStr", [["ok", "('', '')"]]),
    ("generalPy", [["ok", "None"], [[], "R"]]),
    ("removesapce", [["RecursionError", 11, {9, 11}]]),
])
def test_a_cycle_through_c_code_ends_in_recursion_error(method, expected):
    # run_python asserts that the child exits with status 0 and writes nothing to stderr.
    got = run_python(SETUP, CASES[method])
    if expected[0][0] == "RecursionError":
        kind, outermost, innermost, count = got.pop(0)
        assert kind == "RecursionError" and count > 100
        assert outermost == [ENTRY + method, "Tessivane.py", expected[0][1]]
        assert innermost[:2] == [ENTRY + method, "Tessivane.py"]
        assert innermost[2] in expected.pop(0)[2]
    assert got == expected
