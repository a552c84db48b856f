import sys

import pytest

from kelvora.Tessivane import Tessivane
from support import Mapped, NoneLike, Raising, Record, Slotted, entries, last_entry

ENTRY = "kelvora.Tessivane.Tessivane.generalStrNew"


# Classes that only share a name with a built-in type.
int_ = type("int", (), {"__str__": lambda self: "42"})
str_ = type("str", (), {"__str__": lambda self: 'say "x"'})


class IntSub(int):
    pass


class StrSub(str):
    pass


def assert_method_entry(excinfo, line):
    """The method's own entry comes first, and is the only one in Tessivane.py."""
    found = entries(excinfo)[1:]  # below the test's own frame
    assert found[0] == (ENTRY, "Tessivane.py", line)
    assert [e for e in found if e[1] == "Tessivane.py"] == [found[0]]


def lists(*pairs):
    return Tessivane().generalStrNew(Record(*pairs))


def test_worked_example():
    keys, values = lists(("id", 7), ("title", "Bob"), ("ratio", 0.5), ("active", True),
                         ("note", None), ("code", "A1"))
    assert keys == '("id","title","ratio","active","note","code")'
    assert values == '(7,"Bob",NULL,"A1")'
    assert (len(keys), len(values)) == (45, 19)


def test_empty_attribute_dictionary():
    assert lists() == ('("")', "()")


def test_reads_nothing_of_the_instance():
    class Bare:
        pass
    assert Tessivane.generalStrNew(Bare(), Record(("a", 1))) == ('("a")', "(1)")


@pytest.mark.parametrize("value, written", [
    (None, "NULL"),
    (NoneLike(), "NULL"),
    (7, "7"),
    (-12, "-12"),
    (0, "0"),
    (10**40, "1" + "0" * 40),
    ("Bob", '"Bob"'),
    ("", '""'),
    ('a"b', '"a""b"'),
    ('"', '""""'),
    ("a,b", '"a,b"'),
    (",", '","'),
    (int_(), "42"),
    (str_(), '"say ""x"""'),
    # no value for these: their types are named otherwise
    (True, None),
    (False, None),
    (0.5, None),
    (b"x", None),
    (IntSub(5), None),
    (StrSub("x"), None),
    ([1], None),
])
def test_value_form_follows_the_name_of_its_type(value, written):
    expected = "()" if written is None else f"({written})"
    assert lists(("a", value)) == ('("a")', expected)


def test_text_values_at_both_ends_keep_their_quotes():
    assert lists(("a", ",x,"), ("b", 1), ("c", "")) == ('("a","b","c")', '(",x,",1,"")')


def test_skipped_values_leave_columns_without_values():
    got = lists(("a", 1), ("b", 0.5), ("c", None), ("d", True), ("e", "x"), ("f", [1]))
    assert got == ('("a","b","c","d","e","f")', '(1,NULL,"x")')


@pytest.mark.parametrize("names, columns", [
    (["a", "b"], '("a","b")'),
    (['a"b'], '("a""b")'),
    (['"a', 'b"'], '("a","b")'),
    (["a,", "b"], '("a,","b")'),
    ([",a", "b,"], '("a","b")'),
    (["x", 'a"b', "y"], '("x","a""b","y")'),
    (["", "x"], '("x")'),
    (["x", ""], '("x")'),
    (['""', "x", ",,"], '("x")'),
    (["", ""], '("")'),
    (['","'], '("")'),
])
def test_column_list_trim_takes_whole_runs_of_quotes_and_commas(names, columns):
    assert lists(*((n, None) for n in names))[0] == columns


class CountingMap:
    """A mapping that counts its item accesses, or hands out the next of `values` each time."""

    def __init__(self, data, values=None):
        self.data = data
        self.values = None if values is None else iter(values)
        self.accesses = 0

    def keys(self):
        return list(self.data)

    def __getitem__(self, key):
        self.accesses += 1
        if self.values is not None:
            return next(self.values)
        return self.data[key]


@pytest.mark.parametrize("value, accesses, written", [
    (None, 1, "(NULL)"),
    (NoneLike(), 1, "(NULL)"),
    (7, 3, "(7)"),
    (int_(), 3, "(42)"),
    ("x", 4, '("x")'),
    (str_(), 4, '("say ""x""")'),
    (0.5, 3, "()"),
    (True, 3, "()"),
])
def test_item_looked_up_afresh_at_each_use(value, accesses, written):
    news = CountingMap({"a": value})
    assert Tessivane().generalStrNew(Mapped(news)) == ('("a")', written)
    assert news.accesses == accesses


@pytest.mark.parametrize("values, written", [
    ([0.5, 7, "x"], "(x)"),           # tested as an int, written as the third object
    ([0.5, 0.5, "y", 'q"'], '("q""")'),
    ([0.5, "y", 0.5], "()"),
])
def test_each_lookup_sees_its_own_object(values, written):
    news = CountingMap({"a": None}, values)
    assert Tessivane().generalStrNew(Mapped(news)) == ('("a")', written)


class KeysGive:
    def __init__(self, keys, data=None):
        self._keys = keys
        self.data = data or {}

    def keys(self):
        return self._keys

    def __getitem__(self, key):
        return self.data[key]


class KeysOnly:
    def keys(self):
        return ["a"]


class Named(type):
    """A metaclass whose `__name__` is what the class says, or raises."""

    @property
    def __name__(cls):
        return cls.give()


def named(*answers):
    queue = list(answers)

    def give():
        answer = queue.pop(0)
        if isinstance(answer, BaseException):
            raise answer
        return answer
    return Named("Odd", (), {"give": staticmethod(give), "__str__": lambda self: "odd"})()


class RaisingStr:
    def __str__(self):
        raise ArithmeticError("str")


int_raising = type("int", (RaisingStr,), {})
str_raising = type("str", (RaisingStr,), {})


class Sticky:
    """What a text's addition may hand back: joins to itself unless told, has no working strip."""

    def __init__(self, add_fails):
        self.add_fails = add_fails

    def __add__(self, other):
        if self.add_fails:
            raise ArithmeticError("add")
        return self

    def strip(self, chars):
        raise LookupError("strip")


def absorbing(add_fails):
    """A text whose reflected addition hands back a Sticky."""
    return type("Absorbing", (str,), {"__radd__": lambda self, other: Sticky(add_fails)})


def int_with_text(text):
    return type("int", (), {"__str__": lambda self: text})()


def grows_during_walk():
    obj = Record(("a", 1))

    class Grows:
        def __eq__(self, other):
            obj.added = 1
            return False

        __hash__ = object.__hash__

    obj.b = Grows()
    return obj


def failing_iter():
    yield "a"
    raise OSError("walk")


FAILURES = [
    pytest.param(lambda: 1, 86, TypeError, "vars() argument must have __dict__ attribute",
                 id="int-has-no-dict"),
    pytest.param(Slotted, 86, TypeError, "vars() argument must have __dict__ attribute",
                 id="slots-only"),
    pytest.param(lambda: Mapped(5), 89, AttributeError, "'int' object has no attribute 'keys'",
                 id="no-keys"),
    pytest.param(lambda: Mapped(KeysGive(5)), 89, TypeError, "'int' object is not iterable",
                 id="keys-not-iterable"),
    pytest.param(lambda: Mapped(KeysGive(failing_iter(), {"a": 1})), 89, OSError, "walk",
                 id="iterator-error"),
    pytest.param(grows_during_walk, 89, RuntimeError, "dictionary changed size during iteration",
                 id="dict-grows-during-walk"),
    pytest.param(lambda: Mapped({"a": 1, 2: 2}), 90, TypeError,
                 'can only concatenate str (not "int") to str', id="int-key"),
    pytest.param(lambda: Mapped(KeysGive(["a"])), 91, KeyError, "'a'", id="key-missing"),
    pytest.param(lambda: Mapped(KeysOnly()), 91, TypeError,
                 "'KeysOnly' object is not subscriptable", id="not-subscriptable"),
    pytest.param(lambda: Record(("a", Raising("eq"))), 91, ArithmeticError, "eq", id="eq-raises"),
    pytest.param(lambda: Record(("a", Raising("truth"))), 91, ArithmeticError, "bool",
                 id="truth-raises"),
    pytest.param(lambda: Record(("a", int_with_text(absorbing(True)("7"))), ("b", None)), 92,
                 ArithmeticError, "add", id="null-cannot-join"),
    pytest.param(lambda: Record(("a", named(LookupError("name")))), 94, LookupError, "name",
                 id="type-name-raises"),
    pytest.param(lambda: Record(("a", named(Raising("eq")))), 94, ArithmeticError, "eq",
                 id="type-name-compare-raises"),
    pytest.param(lambda: Record(("a", 10**5000)), 95, ValueError,
                 "Exceeds the limit (4300 digits) for integer string conversion; "
                 "use sys.set_int_max_str_digits() to increase the limit", id="too-many-digits"),
    pytest.param(lambda: Record(("a", int_raising())), 95, ArithmeticError, "str",
                 id="int-text-raises"),
    pytest.param(lambda: Record(("a", named("float", LookupError("again")))), 96, LookupError,
                 "again", id="second-type-name-raises"),
    pytest.param(lambda: Record(("a", str_raising())), 97, ArithmeticError, "str",
                 id="str-text-raises"),
    pytest.param(lambda: Record(("a", int_with_text(absorbing(False)("7")))), 99, LookupError,
                 "strip", id="values-cannot-strip"),
]


@pytest.mark.parametrize("make, line, error, message", FAILURES)
def test_failure_leaves_with_entry_at_its_line(make, line, error, message):
    with pytest.raises(error) as excinfo:
        Tessivane().generalStrNew(make())
    assert str(excinfo.value) == message
    assert_method_entry(excinfo, line)
    if len(entries(excinfo)) == 2:  # the test's and the method's: raised by the interpreter itself
        assert last_entry(excinfo) == (ENTRY, "Tessivane.py", line)


def test_each_lookup_failure_has_the_line_of_its_step():
    class FailsAt:
        def __init__(self, failing, value):
            self.failing, self.value, self.accesses = failing, value, 0

        def keys(self):
            return ["a"]

        def __getitem__(self, key):
            self.accesses += 1
            if self.accesses == self.failing:
                raise LookupError(self.accesses)
            return self.value

    for value, failing, line in [(0.5, 1, 91), (0.5, 2, 94), (0.5, 3, 96),
                                 (7, 3, 95), ("x", 3, 96), ("x", 4, 97)]:
        with pytest.raises(LookupError) as excinfo:
            Tessivane().generalStrNew(Mapped(FailsAt(failing, value)))
        assert excinfo.value.args == (failing,)
        assert_method_entry(excinfo, line)


def test_stopiteration_from_keys_iterator_ends_walk():
    class Stops:
        def __init__(self):
            self.left = ["a"]

        def __iter__(self):
            return self

        def __next__(self):
            if self.left:
                return self.left.pop()
            raise StopIteration("done")

    assert Tessivane().generalStrNew(Mapped(KeysGive(Stops(), {"a": 1}))) == ('("a")', "(1)")


def test_keys_list_is_walked_with_its_length_read_afresh():
    keys = ["a"]

    class Appends:
        def __eq__(self, other):
            keys.append("b")
            return True

        __hash__ = object.__hash__

    news = KeysGive(keys, {"a": Appends(), "b": 1})
    assert Tessivane().generalStrNew(Mapped(news)) == ('("a","b")', "(NULL,1)")


def test_tuple_of_keys_is_walked():
    news = KeysGive(("a", "b"), {"a": 1, "b": "x"})
    assert Tessivane().generalStrNew(Mapped(news)) == ('("a","b")', '(1,"x")')
