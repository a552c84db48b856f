import sys

import pytest

from kelvora.Tessivane import Tessivane
from support import last_entry, module_entries

ENTRY = "kelvora.Tessivane.Tessivane.removesapce"


@pytest.fixture
def removesapce():
    return Tessivane().removesapce


@pytest.mark.parametrize("text, expected", [
    ("a  \t b", "a b"),
    ("\ta\tb\n", " a b\n"),
    ("  a  ", " a "),
    ("\t\t\t", " "),
    ("   ", " "),
    ("x" + " " * 1000 + "y", "x y"),
    ("\t \t  \t", " "),
    ("", ""),
    ("plain text, one space each", "plain text, one space each"),
    ("a   \n   b", "a \n b"),
    ("a\r\f\v\u00a0\u2003\u3000\x1c\x85b", "a\r\f\v\u00a0\u2003\u3000\x1c\x85b"),
    ("a \u00a0 \r\n  b", "a \u00a0 \r\n b"),
    ("\u00e9\t\t\u4e2d  \U0001f600", "\u00e9 \u4e2d \U0001f600"),
])
def test_tabs_become_spaces_and_runs_collapse(removesapce, text, expected):
    result = removesapce(text)
    assert result == expected
    assert type(result) is str


@pytest.mark.parametrize("value, expected", [
    (42, "42"),
    (None, "None"),
    (2.5, "2.5"),
    (True, "True"),
    (b"a  \t  b", "b'a \\t b'"),
    (("x  y",), "('x y',)"),
    ([1, "\t"], "[1, '\\t']"),
])
def test_other_values_by_their_str_form(removesapce, value, expected):
    assert removesapce(value) == expected


def test_through_the_class_any_self_and_keyword(removesapce):
    assert Tessivane.removesapce(None, "a  b") == "a b"
    assert Tessivane().removesapce(i="a\tb") == "a b"


class Plain(str):
    """A str subclass with its own replace and find, but the text conversion of str."""

    def replace(self, old, new):
        raise AssertionError("subclass replace used")

    def find(self, sub):
        raise AssertionError("subclass find used")


def test_str_subclass_is_turned_into_plain_str(removesapce):
    result = removesapce(Plain("a  \t b"))
    assert result == "a b"
    assert type(result) is str


class Counting:
    """A text conversion that gives another text at each call."""

    def __init__(self):
        self.calls = 0

    def __str__(self):
        self.calls += 1
        return "w" + " " * (4 * self.calls) + "w"


def test_text_conversion_runs_once_per_call(removesapce):
    value = Counting()
    assert removesapce(value) == "w w"   # four spaces: three passes
    assert value.calls == 1
    assert removesapce(value) == "w w"
    assert value.calls == 2


class Traced(str):
    """Keeps itself through every pass (its conversion and replace give a Traced) and logs each
    call, so the passes can be counted."""

    def __new__(cls, text, log):
        self = super().__new__(cls, text)
        self.log = log
        return self

    def __str__(self):
        self.log.append("str")
        return self

    def replace(self, old, new):
        self.log.append(("replace", old, new))
        return Traced(str.replace(self, old, new), self.log)

    def find(self, sub, *rest):
        self.log.append(("find", sub) + rest)
        return str.find(self, sub)


PASS = ["str", ("replace", "  ", " "), ("replace", "\t", " "), ("find", "  ")]


@pytest.mark.parametrize("text, expected, passes", [
    ("a  \t b", "a b", 3),
    ("\t\t\t", " ", 3),
    ("   ", " ", 2),
    ("a" + " " * 1000 + "b", "a b", 10),
    ("", "", 1),
    ("no runs", "no runs", 1),
])
def test_passes_and_their_calls(removesapce, text, expected, passes):
    log = []
    result = removesapce(Traced(text, log))
    assert result == expected
    assert type(result) is Traced
    assert log == PASS * passes


class Relay:
    """What an overriding replace hands on: its own replace gives `final`."""

    def __init__(self, final, log):
        self.final = final
        self.log = log

    def replace(self, *args):
        self.log.append(("relay", args))
        return self.final


class Final:
    def __init__(self, log):
        self.log = log

    def find(self, *args):
        self.log.append(("find", args))
        return -1


class Overriding(str):
    def replace(self, *args):
        self.log.append(("override", args))
        return self.relay


class ConvertsTo:
    def __init__(self, result):
        self.result = result

    def __str__(self):
        return self.result


def test_override_of_replace_on_what_conversion_returns(removesapce):
    log = []
    final = Final(log)
    converted = Overriding("ignored")
    converted.log = log
    converted.relay = Relay(final, log)
    assert removesapce(ConvertsTo(converted)) is final
    assert log == [("override", ("  ", " ")), ("relay", ("\t", " ")), ("find", ("  ",))]


class Answer:
    """A find result whose comparison with 0 gives each of `answers` in turn."""

    def __init__(self, answers):
        self.answers = answers

    def __ge__(self, other):
        assert other == 0 and type(other) is int
        return self.answers.pop(0)


class Searching(str):
    """A text whose find gives the comparison results it was made with."""

    def __str__(self):
        return self

    def replace(self, old, new):
        result = Searching(str.replace(self, old, new))
        result.answer = self.answer
        return result

    def find(self, sub):
        return self.answer


@pytest.mark.parametrize("answers", [
    [False],
    [None],
    [0],
    [[]],
    [True, False],
    ["yes", 1, ()],
])
def test_truth_of_the_comparison_decides_another_pass(removesapce, answers):
    # Each pass compares once; a pass more than the answers would find none left.
    text = Searching("a b")
    text.answer = Answer(list(answers))
    assert removesapce(text) == "a b"
    assert text.answer.answers == []


def faulty_text(where):
    """A str subclass that keeps itself through its conversion and fails where told to."""

    class Text(str):
        def __str__(self):
            if where == "str raises":
                raise ValueError("no text")
            if where == "str not a str":
                return 5
            return self

        def __getattribute__(self, name):
            if where == "replace missing" and name == "replace":
                raise AttributeError("no replace")
            if where == "find missing" and name == "find":
                raise AttributeError("no find")
            return super().__getattribute__(name)

        def replace(self, old, new):
            if where == "first replace raises" and old == "  ":
                raise LookupError("first replace")
            if where == "second replace raises" and old == "\t":
                raise LookupError("second replace")
            if where == "first replace gives int" and old == "  ":
                return 7
            if where == "second replace gives int" and old == "\t":
                return 7
            return Text(str.replace(self, old, new))

        def find(self, sub):
            if where == "find raises":
                raise LookupError("find")
            if where == "find gives str":
                return "x"
            if where == "find gives None":
                return None
            if where == "truth raises":
                return Answer([BadTruth()])
            return str.find(self, sub)

    return Text("a  b")


class BadTruth:
    def __bool__(self):
        raise ArithmeticError("no truth")


@pytest.mark.parametrize("where, error, message, line", [
    ("str raises", ValueError, "no text", 11),
    ("str not a str", TypeError, "__str__ returned non-string (type int)", 11),
    ("replace missing", AttributeError, "no replace", 11),
    ("first replace raises", LookupError, "first replace", 11),
    ("first replace gives int", AttributeError, "'int' object has no attribute 'replace'", 11),
    ("second replace raises", LookupError, "second replace", 11),
    ("second replace gives int", AttributeError, "'int' object has no attribute 'find'", 12),
    ("find missing", AttributeError, "no find", 12),
    ("find raises", LookupError, "find", 12),
    ("find gives str", TypeError, "'>=' not supported between instances of 'str' and 'int'", 12),
    ("find gives None", TypeError,
     "'>=' not supported between instances of 'NoneType' and 'int'", 12),
    ("truth raises", ArithmeticError, "no truth", 12),
])
def test_failing_step_raises_with_its_line(removesapce, where, error, message, line):
    with pytest.raises(error) as excinfo:
        removesapce(faulty_text(where))
    assert str(excinfo.value) == message
    assert module_entries(excinfo) == [(ENTRY, "Tessivane.py", line)]


def test_replace_that_is_not_callable(removesapce):
    class Text(str):
        replace = None

        def __str__(self):
            return self

    with pytest.raises(TypeError) as excinfo:
        removesapce(Text("a"))
    assert str(excinfo.value) == "'NoneType' object is not callable"
    assert last_entry(excinfo) == (ENTRY, "Tessivane.py", 11)


def test_conversion_error_of_a_plain_object(removesapce):
    class NoText:
        def __str__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt) as excinfo:
        removesapce(NoText())
    assert module_entries(excinfo) == [(ENTRY, "Tessivane.py", 11)]


@pytest.mark.parametrize("text", ["a" + "  " * 50 + "b", "nothing to do", ""])
def test_argument_reference_count_unchanged(removesapce, text):
    before = sys.getrefcount(text)
    result = removesapce(text)
    del result
    assert sys.getrefcount(text) == before
