"""The list methods take short roads where nothing can tell (an exact dict of exact str keys,
values of built-in types, exact ints): the same texts, and the same calls of anybody's code,
as the general roads give."""

import pytest

from kelvora.Tessivane import Tessivane
from support import Record

HASHED = []


class Hashed(str):
    """A str key whose hash is logged: each item lookup of it asks for it."""

    def __hash__(self):
        HASHED.append(str(self))
        return str.__hash__(self)

    __eq__ = str.__eq__


def named(type_name):
    return type(type_name, (), {"__str__": lambda self: "v"})()


@pytest.mark.parametrize("value, lookups", [
    (None, 1),
    (7, 3),
    ("x", 4),
    (0.5, 3),
    (named("int"), 3),
    (named("str"), 4),
])
def test_every_item_lookup_of_a_key_that_runs_code(value, lookups):
    row = Record()
    key = Hashed("a")
    row.__dict__[key] = value
    row.__dict__["b"] = 1
    HASHED.clear()
    Tessivane().generalStrNew(row)
    assert HASHED == ["a"] * lookups


class Swapping:
    """Compared with None, puts another value under its key in the dict being walked."""

    def __init__(self, row, key, replacement):
        self.row, self.key, self.replacement = row, key, replacement

    def __eq__(self, other):
        self.row.__dict__[self.key] = self.replacement
        return False

    __hash__ = object.__hash__


@pytest.mark.parametrize("replacement, values", [
    (5, "(1,5,2)"),
    ("t", '(1,"t",2)'),
    (0.5, "(1,2)"),
])
def test_lookups_after_code_ran_see_what_it_left(replacement, values):
    row = Record(("a", 1), ("b", None), ("c", 2))
    row.b = Swapping(row, "b", replacement)
    assert Tessivane().generalStrNew(row) == ('("a","b","c")', values)


@pytest.mark.parametrize("value", [
    0, 7, -7, 2**63 - 1, -2**63, 2**63, -2**63 - 1, 10**30, -10**30,
])
@pytest.mark.parametrize("method, declared", [
    ("generalStrNew", None), ("generalStr", "int"), ("generalStr", "numeric"),
])
def test_int_text_is_its_decimal_text(method, declared, value):
    t = Tessivane()
    t.keysmaps = {"a": declared}
    assert getattr(t, method)(Record(("a", value))) == ('("a")', f"({value})")


class Int(int):
    def __str__(self):
        return "eleven"


@pytest.mark.parametrize("method, declared, expected", [
    ("generalStr", "int", '("eleven")'),
    ("generalStr", "numeric", "(11)"),
    ("generalStrNew", None, "()"),
])
def test_int_subclass_takes_its_own_text(method, declared, expected):
    t = Tessivane()
    t.keysmaps = {"a": declared}
    assert getattr(t, method)(Record(("a", Int(11)))) == ('("a")', expected)


def test_wide_texts_keep_their_characters():
    names = ["é", "ж", "\U0001f600", "plain"]
    row = Record(*[(name, name + '"') for name in names])
    t = Tessivane()
    t.keysmaps = dict.fromkeys(names, "string")
    pair = ("(" + ",".join(f'"{name}"' for name in names) + ")",
            "(" + ",".join(f'"{name}"""' for name in names) + ")")
    assert t.generalStr(row) == pair
    assert t.generalStrNew(row) == pair
