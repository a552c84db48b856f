"""Which joins of the list methods run code of a str subclass: a doubled text is always an
exact str, so nothing of the object runs where it is joined; a text joined as it is (an "int"
or "bool" literal, an int-named value's text) still goes through its own addition."""

import pytest

from kelvora.Tessivane import Tessivane
from support import Mapped, Record

LOG = []


class Logged(str):
    """A text whose reflected addition is logged and appends "!"."""

    def __radd__(self, other):
        LOG.append(other)
        return other + str(self) + "!"


class TextOf:
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


def named(type_name, text):
    """A value whose type is named `type_name` and whose text form is `text`."""
    return type(type_name, (), {"__str__": lambda self: text})()


@pytest.fixture(autouse=True)
def empty_log():
    LOG.clear()


@pytest.mark.parametrize("method, keysmaps, make, expected, radd", [
    # Doubled texts: exact, the subclass's addition is not called.
    ("generalStr", {'a"b': "int", "c": "int"}, lambda: Mapped({Logged('a"b'): 1, Logged("c"): 2}),
     ('("a""b","c")', "(1,2)"), [], ),
    ("generalStr", {"a": "string"}, lambda: Record(("a", TextOf(Logged("pen")))),
     ('("a")', '("pen")'), []),
    ("generalStr", {"a": "int"}, lambda: Record(("a", TextOf(Logged("7,8")))),
     ('("a")', '("7,8")'), []),
    ("generalStr", {"a": "bool"}, lambda: Record(("a", TextOf(Logged("maybe")))),
     ('("a")', '("maybe")'), []),
    ("generalStrNew", None, lambda: Mapped({Logged('a"b'): None, Logged("c"): 1}),
     ('("a""b","c")', "(NULL,1)"), []),
    ("generalStrNew", None, lambda: Record(("a", named("str", Logged("pen"))),
                                         ("b", named("str", Logged('p"n')))),
     ('("a","b")', '("pen","p""n")'), []),
    # Texts joined as they are: the subclass's addition is called, on the text so far.
    ("generalStr", {"a": "int", "b": "int"}, lambda: Record(("a", 1), ("b", TextOf(Logged("7")))),
     ('("a","b")', "(1,7!)"), [",1,"]),
    ("generalStr", {"a": "bool"}, lambda: Record(("a", TextOf(Logged("True")))),
     ('("a")', "(True!)"), [","]),
    ("generalStrNew", None, lambda: Record(("a", 1), ("b", named("int", Logged("7")))),
     ('("a","b")', "(1,7!)"), [",1,"]),
], ids=["str-names", "string-value", "quoted-int-literal", "quoted-bool-literal",
        "new-names", "new-str-named-value", "bare-int-literal", "bare-bool-literal",
        "new-int-named-value"])
def test_reflected_addition_runs_only_where_a_text_is_joined_as_it_is(method, keysmaps, make,
                                                                      expected, radd):
    t = Tessivane()
    t.keysmaps = keysmaps
    got = getattr(t, method)(make())
    assert got == expected
    assert [type(text) for text in got] == [str, str]
    assert LOG == radd


class Collector:
    """What a text's reflected addition may hand back: logs what is added onto it."""

    def __add__(self, other):
        LOG.append((type(other), other))
        return self


class Becoming(str):
    def __radd__(self, other):
        return Collector()


@pytest.mark.parametrize("method, keysmaps, value, added", [
    # generalStr: "," and then the quoted form as one text.
    ("generalStr", {"a": "int", "b": "string"}, "x", [(str, ","), (str, '"x"')]),
    ("generalStr", {"a": "int", "b": "int"}, 'x"', [(str, ","), (str, '"x"""')]),
    ("generalStr", {"a": "int", "b": "int"}, 5, [(str, ","), (str, "5")]),
    # generalStrNew joins its text value piece by piece.
    ("generalStrNew", None, "x", [(str, ',"'), (str, "x"), (str, '"')]),
])
def test_additions_onto_a_value_list_that_is_no_text(method, keysmaps, value, added):
    t = Tessivane()
    t.keysmaps = keysmaps
    first = TextOf(Becoming("7")) if method == "generalStr" else named("int", Becoming("7"))
    row = Record(("a", first), ("b", value))
    if method == "generalStr":      # the trim of the value list fails and is discarded
        got = t.generalStr(row)
        assert got[0] == '("a","b")' and isinstance(got[1], Collector)
    else:
        with pytest.raises(AttributeError):
            t.generalStrNew(row)
    assert LOG == added
