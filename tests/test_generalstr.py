import math
import re
import sys
from decimal import Decimal
from fractions import Fraction

import pytest
from hypothesis import given, strategies as st

from kelvora.Tessivane import Tessivane
from support import Mapped, NoneLike, Raising, Record, Slotted


class ItemsOf:
    """A mapping whose items() hands back whatever it is given."""

    def __init__(self, items):
        self._items = items

    def items(self):
        return self._items


class Sticky:
    """What a text's addition may hand back: joins to itself, has no working strip."""

    def __add__(self, other):
        return self

    def strip(self, chars):
        raise LookupError("strip")


class Absorbing(str):
    """A text whose reflected addition hands back a Sticky."""

    def __radd__(self, other):
        return Sticky()


class TextOf:
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


def lists(keysmaps, *pairs):
    t = Tessivane()
    t.keysmaps = keysmaps
    return t.generalStr(Record(*pairs))


WORKED_MAPS = {"id": "int", "title": "String", "price": "numeric",
               "active": "BOOL", "stock": "int", "note": "text"}
WORKED_PAIRS = (("id", 7), ("title", "pen"), ("price", 12.9),
                ("active", True), ("stock", None), ("note", "x"))


def test_worked_example():
    keys, values = lists(dict(WORKED_MAPS), *WORKED_PAIRS)
    assert keys == '("id","title","price","active","stock","note")'
    assert values == '(7,"pen",12,True,NULL)'
    assert (len(keys), len(values)) == (46, 22)


def test_worked_example_with_the_last_name_missing_stops_there():
    maps = dict(WORKED_MAPS)
    del maps["note"]
    keys, values = lists(maps, *WORKED_PAIRS)
    assert keys == ',"id","title","price","active","stock","note"'
    assert values == ',7,"pen",12,True,NULL'
    assert (len(keys), len(values)) == (45, 21)


def test_worked_example_through_generalpy(tmp_path):
    (tmp_path / "def.txt").write_text(
        "id int\ntitle String\nprice numeric\nactive BOOL\nstock int\nnote text\n")
    t = Tessivane()
    t.generalPy(str(tmp_path / "def.txt"), "Item", str(tmp_path))
    assert t.keysmaps == WORKED_MAPS
    keys, values = t.generalStr(Record(*WORKED_PAIRS))
    assert (keys, values) == ('("id","title","price","active","stock","note")',
                              '(7,"pen",12,True,NULL)')


def test_two_calls_give_equal_pairs_and_change_nothing():
    t = Tessivane()
    t.keysmaps = dict(WORKED_MAPS)
    obj = Record(*WORKED_PAIRS)
    before = dict(vars(obj))
    assert t.generalStr(obj) == t.generalStr(obj)
    assert vars(obj) == before
    assert t.keysmaps == WORKED_MAPS


@pytest.mark.parametrize("keysmaps", [0, {}, {"a": "int"}])
def test_object_without_attributes_gives_empty_lists(keysmaps):
    t = Tessivane()
    t.keysmaps = keysmaps
    assert t.generalStr(Record()) == ("()", "()")


@pytest.mark.parametrize("declared, value, expected", [
    # declared types compared lower-cased
    ("int", 7, "(7)"),
    ("INT", -3, "(-3)"),
    ("iNt", 2.5, "(2.5)"),
    ("String", "pen", '("pen")'),
    ("STRING", 5, '("5")'),
    ("bool", True, "(True)"),
    ("Bool", False, "(False)"),
    ("bool", 0, "(0)"),
    ("NUMERIC", 7, "(7)"),
    # None, and whatever equals None, under each of the four
    ("int", None, "(NULL)"),
    ("string", None, "(NULL)"),
    ("bool", None, "(NULL)"),
    ("numeric", None, "(NULL)"),
    ("string", NoneLike(), "(NULL)"),
    ("numeric", NoneLike(), "(NULL)"),
    # other declared types get no value entry, None included
    ("integer", 7, "()"),
    ("str", "pen", "()"),
    ("text", None, "()"),
    ("varchar", "x", "()"),
    ("", 1, "()"),
    (" int", 1, "()"),
    # a declared type that is not a text goes through its text
    (TextOf("Int"), 4, "(4)"),
    (TextOf("numeric"), "12", "(12)"),
])
def test_value_form_follows_declared_type(declared, value, expected):
    assert lists({"a": declared}, ("a", value)) == ('("a")', expected)


@pytest.mark.parametrize("value, expected", [
    (12.9, "12"),
    (-2.5, "-2"),
    (True, "1"),
    (False, "0"),
    ("42", "42"),
    (" -42\n", "-42"),
    ("1_000", "1000"),
    (Decimal("9.99"), "9"),
    (Fraction(7, 2), "3"),
    (10**30, "1" + "0" * 30),
])
def test_numeric_is_written_as_integer(value, expected):
    assert lists({"a": "numeric"}, ("a", value)) == ('("a")', f"({expected})")


@pytest.mark.parametrize("value", [
    "4.5", "abc", "", "0x10", math.nan, math.inf, object(), Raising("int"),
])
def test_numeric_without_integer_form_ends_the_run(value):
    got = lists({"a": "int", "b": "numeric", "c": "int"}, ("a", 1), ("b", value), ("c", 2))
    assert got == (',"a","b"', ",1")


@pytest.mark.parametrize("value, expected", [
    ('a"b', '("a""b")'),
    ('"', '("""")'),
    ("", '("")'),
    ("a,b", '("a,b")'),
    (",", '(",")'),
    (TextOf('say "hi"'), '("say ""hi""")'),
])
def test_string_value_is_quoted_with_double_quotes_doubled(value, expected):
    assert lists({"a": "string"}, ("a", value)) == ('("a")', expected)


def test_commas_of_string_values_at_the_ends_survive_the_trim():
    got = lists({"a": "string", "b": "string"}, ("a", ",x"), ("b", "y,"))
    assert got == ('("a","b")', '(",x","y,")')


@pytest.mark.parametrize("name, column", [
    ('a"b', '"a""b"'),
    ('"', '""""'),
    ("", '""'),
    ("a,b", '"a,b"'),
])
def test_column_name_is_quoted_with_double_quotes_doubled(name, column):
    assert lists({name: "int"}, (name, 1)) == (f"({column})", "(1)")


def test_values_list_holds_only_the_four_types_in_order():
    got = lists({"a": "int", "b": "text", "c": "string", "d": "blob"},
                ("a", 1), ("b", 2), ("c", "x"), ("d", None))
    assert got == ('("a","b","c","d")', '(1,"x")')


def test_no_declared_type_of_the_four_gives_empty_value_list():
    assert lists({"a": "x", "b": "y"}, ("a", 1), ("b", None)) == ('("a","b")', "()")


# The literal rule under "int" and "bool": a plain number or truth word is written bare,
# any other text exactly as a "string" value is.
@pytest.mark.parametrize("text, written", [
    ("7", "7"),
    ("-7", "-7"),
    ("+7", "+7"),
    ("007", "007"),
    ("2.5", "2.5"),
    ("5.", "5."),
    (".5", ".5"),
    ("-.5e-3", "-.5e-3"),
    ("1E10", "1E10"),
    ("1e+100", "1e+100"),
    ("True", "True"),
    ("false", "false"),
    ("TRUE", "TRUE"),
    ("fAlSe", "fAlSe"),
    ("", '""'),
    (".", '"."'),
    ("+", '"+"'),
    ("1e", '"1e"'),
    ("e5", '"e5"'),
    ("1.2.3", '"1.2.3"'),
    ("1_000", '"1_000"'),
    (" 7", '" 7"'),
    ("7 ", '"7 "'),
    ("7\n", '"7\n"'),
    ("1,2", '"1,2"'),
    ("nan", '"nan"'),
    ("inf", '"inf"'),
    ("0x10", '"0x10"'),
    ("\u0661\u0662", '"\u0661\u0662"'),      # Arabic-Indic digits
    ("\uff17", '"\uff17"'),                  # fullwidth seven
    ("Truex", '"Truex"'),
    ("yes", '"yes"'),
    ("1) ; DROP TABLE t; --", '"1) ; DROP TABLE t; --"'),
    ('1"', '"1"""'),
    ('"', '""""'),
])
@pytest.mark.parametrize("declared", ["int", "Bool"])
def test_int_and_bool_values_bare_only_when_plain_literals(declared, text, written):
    assert lists({"a": declared}, ("a", TextOf(text))) == ('("a")', f"({written})")
    assert lists({"a": declared}, ("a", text)) == ('("a")', f"({written})")


@pytest.mark.parametrize("value, written", [
    (7, "7"), (-3, "-3"), (True, "True"), (2.5, "2.5"), (1e100, "1e+100"),
    (math.nan, '"nan"'), (-math.inf, '"-inf"'), (1j, '"1j"'), (b"1", "\"b'1'\""),
])
def test_int_values_of_other_kinds_by_their_text(value, written):
    assert lists({"a": "int"}, ("a", value)) == ('("a")', f"({written})")


def test_empty_int_value_no_longer_vanishes_with_its_comma():
    got = lists({"a": "int", "b": "int"}, ("a", ""), ("b", ","))
    assert got == ('("a","b")', '("",",")')


LITERAL = re.compile(r"[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?|true|false", re.ASCII | re.I)
QUOTED = re.compile(r'"(?:[^"]|"")*"', re.S)


@given(st.text())
def test_no_int_value_text_ends_its_quoting_or_adds_an_item(text):
    keys, values = lists({"a": "int"}, ("a", TextOf(text)))
    assert keys == '("a")'
    assert values.startswith("(") and values.endswith(")")
    item = values[1:-1]
    if LITERAL.fullmatch(item):
        assert item == text
    else:
        assert QUOTED.fullmatch(item)
        assert item[1:-1].replace('""', '"') == text


# Failures inside the work are discarded; the texts come back as they last stood.
def items_raising_after(count):
    def gen():
        for k in range(count):
            yield (f"k{k}", k)
        raise OSError("walk")
    return gen()


class StopsEarly:
    """An iterator that ends with a StopIteration of its own making."""

    def __init__(self):
        self.left = [("a", 1)]

    def __iter__(self):
        return self

    def __next__(self):
        if self.left:
            return self.left.pop()
        raise StopIteration("done")


class Grows:
    """A value whose comparison with None adds an attribute to its owner."""

    def __init__(self, owner):
        self.owner = owner

    def __eq__(self, other):
        self.owner.added = 1
        return False

    __hash__ = object.__hash__

    def __str__(self):
        return "2"


def grows_during_walk():
    obj = Record(("a", 1))
    obj.b = Grows(obj)
    obj.c = 3
    return obj


class FailingMaps(Tessivane):
    @property
    def keysmaps(self):
        raise OSError("keysmaps")

    @keysmaps.setter
    def keysmaps(self, value):
        pass


class NoLower(str):
    def lower(self):
        raise OSError("lower")


class OddLower(str):
    def lower(self):
        return Raising("eq")


FAILURES = [
    # 3: no attribute dictionary, or one without items
    pytest.param({"a": "int"}, lambda: 1, ("", ""), id="int-has-no-dict"),
    pytest.param({"a": "int"}, lambda: {"a": 1}, ("", ""), id="dict-has-no-dict"),
    pytest.param({"a": "int"}, Slotted, ("", ""), id="slots-only"),
    pytest.param({"a": "int"}, lambda: Mapped(5), ("", ""), id="no-items"),
    # 4: the walk
    pytest.param({"a": "int"}, lambda: Mapped(ItemsOf(5)), ("", ""), id="items-not-iterable"),
    pytest.param({"k0": "int", "k1": "int"}, lambda: Mapped(ItemsOf(items_raising_after(2))),
                 (',"k0","k1"', ",0,1"), id="iterator-error"),
    pytest.param({"a": "int", "b": "int", "c": "int"}, grows_during_walk,
                 (',"a","b"', ",1,2"), id="dict-grows-during-walk"),
    # 5: unpacking
    pytest.param({"a": "int", "b": "int"}, lambda: Mapped(ItemsOf([("a", 1), ("b", 2, 3)])),
                 (',"a"', ",1"), id="three-in-a-tuple"),
    pytest.param({"a": "int", "b": "int"}, lambda: Mapped(ItemsOf([("a", 1), ["b"]])),
                 (',"a"', ",1"), id="one-in-a-list"),
    pytest.param({"a": "int"}, lambda: Mapped(ItemsOf([()])), ("", ""), id="empty-tuple"),
    pytest.param({"a": "int"}, lambda: Mapped(ItemsOf([5])), ("", ""), id="item-not-iterable"),
    pytest.param({"a": "int"}, lambda: Mapped(ItemsOf(["abc"])), ("", ""), id="three-letters"),
    pytest.param({"a": "int"}, lambda: Mapped(ItemsOf([iter("a")])), ("", ""), id="one-from-iterator"),
    pytest.param({"a": "int"}, lambda: Mapped(ItemsOf([items_raising_after(0)])), ("", ""),
                 id="item-iterator-error"),
    pytest.param({"a": "int"}, lambda: Mapped(ItemsOf([items_raising_after(2)])), ("", ""),
                 id="item-iterator-error-at-third"),
    # 6: a name that is not a text
    pytest.param({"a": "int"}, lambda: Mapped({"a": 1, 2: 2, "c": 3}), (',"a"', ",1"),
                 id="int-name"),
    # 7: declared type
    pytest.param(0, lambda: Record(("a", 1), ("b", 2)), (',"a"', ""), id="keysmaps-still-0"),
    pytest.param({"a": "int"}, lambda: Record(("a", 1), ("b", 2)), (',"a","b"', ",1"),
                 id="name-missing"),
    pytest.param({"a": "int", "b": TextOf(None)}, lambda: Record(("a", 1), ("b", 2)),
                 (',"a","b"', ",1"), id="declared-type-text-fails"),
    pytest.param({"a": "int", "b": TextOf(NoLower("int"))}, lambda: Record(("a", 1), ("b", 2)),
                 (',"a","b"', ",1"), id="declared-type-lower-fails"),
    pytest.param({"a": "int", "b": TextOf(OddLower("int"))}, lambda: Record(("a", 1), ("b", 2)),
                 (',"a","b"', ",1"), id="declared-type-compare-fails"),
    # 8: value entry
    pytest.param({"a": "int", "b": "int"}, lambda: Record(("a", 1), ("b", Raising("eq"))),
                 (',"a","b"', ",1"), id="eq-raises"),
    pytest.param({"a": "int", "b": "int"}, lambda: Record(("a", 1), ("b", Raising("truth"))),
                 (',"a","b"', ",1"), id="truth-raises"),
    pytest.param({"a": "int", "b": "string"}, lambda: Record(("a", 1), ("b", Raising("str"))),
                 (',"a","b"', ",1"), id="str-raises"),
    pytest.param({"a": "int", "b": "int"}, lambda: Record(("a", 1), ("b", 10**5000)),
                 (',"a","b"', ",1"), id="too-many-digits"),
    # 9: parentheses (the column list is always an exact str, whose strip runs no code)
    pytest.param({"a": "int"}, lambda: Record(("a", TextOf(Absorbing("7")))), None,
                 id="values-cannot-strip"),
]


@pytest.mark.parametrize("keysmaps, make, expected", FAILURES)
def test_failure_is_discarded_and_texts_returned_unfinished(keysmaps, make, expected):
    t = Tessivane()
    t.keysmaps = keysmaps
    got = t.generalStr(make())
    if expected is not None:
        assert got == expected
    else:                                       # the values failed their trim
        assert got[0] == '("a")' and isinstance(got[1], Sticky)


def test_keysmaps_missing_on_self_or_failing_to_read():
    class Bare:
        pass
    assert Tessivane.generalStr(Bare(), Record(("a", 1))) == (',"a"', "")
    assert FailingMaps().generalStr(Record(("a", 1))) == (',"a"', "")


def test_iterator_ending_with_its_own_stopiteration_ends_the_walk():
    t = Tessivane()
    t.keysmaps = {"a": "int"}
    assert t.generalStr(Mapped(ItemsOf(StopsEarly()))) == ('("a")', "(1)")


@pytest.mark.parametrize("keysmaps, items, expected", [
    ({"a": "int", "b": "int"}, [["a", 1], ("b", 2)], ('("a","b")', "(1,2)")),
    ({"a": "string"}, ("ab",), ('("a")', '("b")')),
    ({"a": "int"}, [iter(("a", 1))], ('("a")', "(1)")),
])
def test_items_of_other_shapes_unpack_as_pairs(keysmaps, items, expected):
    t = Tessivane()
    t.keysmaps = keysmaps
    assert t.generalStr(Mapped(ItemsOf(items))) == expected


def test_list_of_items_is_walked_with_its_length_read_afresh():
    items = [("a", 1)]

    class Appends:
        def __eq__(self, other):
            items.append(("c", 3))
            return False

        __hash__ = object.__hash__

        def __str__(self):
            return "2"

    items.append(("b", Appends()))
    t = Tessivane()
    t.keysmaps = {"a": "int", "b": "int", "c": "int"}
    assert t.generalStr(Mapped(ItemsOf(items))) == ('("a","b","c")', "(1,2,3)")


class CountingMaps(Tessivane):
    """Counts the reads of `keysmaps` and the item lookups in it."""

    def __init__(self, maps):
        super().__init__()
        self.reads = 0
        self.lookups = 0
        owner = self

        class Counted(dict):
            def __getitem__(self, key):
                owner.lookups += 1
                return super().__getitem__(key)

        self._maps = Counted(maps)

    @property
    def keysmaps(self):
        self.reads += 1
        return self._maps

    @keysmaps.setter
    def keysmaps(self, value):
        pass


@pytest.mark.parametrize("declared, reads, values", [
    ("int", 1, "(1)"),
    ("String", 2, '("1")'),
    ("BOOL", 3, "(1)"),
    ("numeric", 4, "(1)"),
    ("text", 4, "()"),
])
def test_each_declared_type_test_reads_keysmaps_afresh(declared, reads, values):
    t = CountingMaps({"a": declared})
    assert t.generalStr(Record(("a", 1))) == ('("a")', values)
    assert (t.reads, t.lookups) == (reads, reads)


def test_keysmaps_read_per_test_sees_each_new_mapping():
    class Changing(Tessivane):
        maps = iter([{"a": "x"}, {"a": "STRING"}])

        @property
        def keysmaps(self):
            return next(self.maps)

        @keysmaps.setter
        def keysmaps(self, value):
            pass

    assert Changing().generalStr(Record(("a", "v"))) == ('("a")', '("v")')


def test_caller_handled_exception_stays():
    t = Tessivane()
    try:
        raise KeyError("outer")
    except KeyError as outer:
        assert t.generalStr(Record(("a", 1))) == (',"a"', "")
        assert sys.exception() is outer
    assert sys.exception() is None


def test_discarded_failure_pins_no_exception_on_a_generator():
    t = Tessivane()

    def gen():
        yield t.generalStr(Record(("a", 1)))
        yield sys.exception()

    g = gen()
    try:
        raise KeyError("outer")
    except KeyError:
        assert next(g) == (',"a"', "")
    assert next(g) is None
