"""Argument matching of the five method entries, and the work of __init__."""

import ctypes
import dataclasses
import itertools
import re
import sys
import traceback

import _testcapi
import pytest
from hypothesis import given, strategies as st

from kelvora.Tessivane import Tessivane
from support import inward_entries, last_entry, module_entries

module = sys.modules["kelvora.Tessivane"]

PARAMETERS = {
    "__init__": ("self",),
    "removesapce": ("self", "i"),
    "generalPy": ("self", "filename", "objecname", "dir"),
    "generalStr": ("self", "ss"),
    "generalStrNew": ("self", "ss"),
}
FIRST_LINES = {
    "__init__": 5, "removesapce": 9, "generalPy": 15, "generalStr": 52, "generalStrNew": 85}
# A path that cannot be opened: generalPy given it anywhere stops without touching a file.
NOWHERE = "/nonexistent-kelvora-dir/x"


def entry(name, line=None):
    return ("kelvora.Tessivane.Tessivane." + name, "Tessivane.py", line or FIRST_LINES[name])


def takes(name, given):
    n = len(PARAMETERS[name])
    return f"{name}() takes exactly {n} positional argument{'' if n == 1 else 's'} ({given} given)"


def multiple(name, keyword):
    return f"{name}() got multiple values for keyword argument '{keyword}'"


def unexpected(name, keyword):
    return f"{name}() got an unexpected keyword argument '{keyword}'"


def not_strings(name):
    return f"{name}() keywords must be strings"


def function(name):
    return vars(Tessivane)[name]


def vectorcall(name, values, kwnames):
    return _testcapi.pyobject_vectorcall(function(name), tuple(values), kwnames)


_call_slot_of = ctypes.pythonapi.PyType_GetSlot
_call_slot_of.argtypes, _call_slot_of.restype = [ctypes.py_object, ctypes.c_int], ctypes.c_void_p
_TERNARY = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.c_void_p)
CALL_SLOT = _TERNARY(_call_slot_of(type(vars(Tessivane)["__init__"]), 50))  # Py_tp_call


def call_slot(name, args, kwargs=None):
    """The classic call protocol as C code uses it: the call slot with an argument tuple and
    a keyword dict, or no dict at all."""
    return CALL_SLOT(function(name), tuple(args), None if kwargs is None else id(kwargs))


class Name(str):
    """A keyword name of a subclass of str that keeps str's equality."""


class RaisingName(str):
    def __eq__(self, other):
        raise ValueError("no comparison")

    __hash__ = str.__hash__


class Untruthful:
    def __bool__(self):
        raise ValueError("no truth")


class UntruthfulName(str):
    def __eq__(self, other):
        return Untruthful()

    __hash__ = str.__hash__


class EqualToAll:
    """Not a str, but equal to every keyword name."""

    def __eq__(self, other):
        return True

    __hash__ = object.__hash__


# --- argument errors, through every way of calling ---------------------------------------

T = object()  # stands for the instance among a row's positional arguments


def as_written(t, name, args, kwargs):
    """t.name(a, k=v) as written in source: the instance goes in the call's spare slot."""
    words = [repr(a) for a in args[1:]] + [f"{k}={v!r}" for k, v in kwargs.items()]
    return eval(f"t.{name}({', '.join(words)})", {"t": t})


def bound_method(t, name, args, kwargs):
    return getattr(t, name)(*args[1:], **kwargs)


def through_class(t, name, args, kwargs):
    return getattr(Tessivane, name)(*args, **kwargs)


def classic_protocol(t, name, args, kwargs):
    return call_slot(name, args, kwargs or None)


def vector_protocol(t, name, args, kwargs):
    return vectorcall(name, [*args, *kwargs.values()], tuple(kwargs) or None)


INSTANCE_ROUTES = [as_written, bound_method]  # the instance is the first argument
ROUTES = [through_class, classic_protocol, vector_protocol]

ARGUMENT_ERRORS = [
    ("__init__", [T, 1], {}, takes("__init__", 2)),
    ("__init__", [T, 1], {"x": 2}, takes("__init__", 2)),
    ("__init__", [T], {"x": 1}, unexpected("__init__", "x")),
    ("__init__", [T], {"self": 1}, multiple("__init__", "self")),
    ("__init__", [], {}, takes("__init__", 0)),
    ("__init__", [], {"x": 1}, takes("__init__", 0)),
    ("removesapce", [T], {}, takes("removesapce", 1)),
    ("removesapce", [T, 1, 2], {}, takes("removesapce", 3)),
    ("removesapce", [T], {"x": 1}, takes("removesapce", 1)),
    ("removesapce", [T, 1], {"i": 2}, multiple("removesapce", "i")),
    ("removesapce", [T, 1], {"x": 2}, unexpected("removesapce", "x")),
    ("generalPy", [T, 1, 2], {}, takes("generalPy", 3)),
    ("generalPy", [T, 1, 2, 3, 4], {}, takes("generalPy", 5)),
    ("generalPy", [T, 1, 2, 3, 4], {"dir": 5}, takes("generalPy", 5)),
    ("generalPy", [T, 1], {"dir": 3}, takes("generalPy", 2)),
    ("generalPy", [T], {"filename": 1, "dir": 3}, takes("generalPy", 2)),
    ("generalPy", [T], {"objecname": 1, "dir": 2, "x": 3}, takes("generalPy", 1)),
    ("generalPy", [T, 1, 2, 3], {"filename": 4}, multiple("generalPy", "filename")),
    ("generalPy", [T, 1, 2, 3], {"x": 4}, unexpected("generalPy", "x")),
    ("generalPy", [T, 1], {"objecname": 2, "dir": 3, "self": 4}, multiple("generalPy", "self")),
    ("generalPy", [], {}, takes("generalPy", 0)),
    ("generalPy", [], {"filename": 1, "objecname": 2, "dir": 3}, takes("generalPy", 0)),
    ("generalStr", [T], {"sss": 1}, takes("generalStr", 1)),
    ("generalStr", [T, 1], {"ss": 2}, multiple("generalStr", "ss")),
    ("generalStr", [T], {"ss": 1, "x": 2}, unexpected("generalStr", "x")),
    ("generalStr", [T], {"x": 2, "ss": 1}, unexpected("generalStr", "x")),
    ("generalStr", [T, 1], {"x": 2, "ss": 3}, unexpected("generalStr", "x")),
    ("generalStr", [T, 1], {"ss": 3, "x": 2}, multiple("generalStr", "ss")),
    ("generalStr", [T, 1], {"self": 2}, multiple("generalStr", "self")),
    ("generalStr", [T], {"self": 2, "ss": 1}, multiple("generalStr", "self")),
    ("generalStr", [], {}, takes("generalStr", 0)),
    ("generalStrNew", [T], {}, takes("generalStrNew", 1)),
    ("generalStrNew", [T, 1], {"ss": 2}, multiple("generalStrNew", "ss")),
    ("generalStrNew", [T, 1], {"x": 2}, unexpected("generalStrNew", "x")),
    ("generalStrNew", [], {"ss": 1}, takes("generalStrNew", 0)),
]


def routed(rows):
    for name, args, kwargs, message in rows:
        words = ["t" if a is T else repr(a) for a in args] + [f"{k}={v}" for k, v in kwargs.items()]
        with_instance = bool(args) and args[0] is T
        for route in (INSTANCE_ROUTES if with_instance else []) + ROUTES:
            yield pytest.param(route, name, args, kwargs, message,
                               id=f"{name}({', '.join(words)})-{route.__name__}")


@pytest.mark.parametrize("route, name, args, kwargs, message", list(routed(ARGUMENT_ERRORS)))
def test_argument_error(route, name, args, kwargs, message):
    t = Tessivane.__new__(Tessivane)  # no attributes yet: a body or __init__ would set some
    args = [t if a is T else a for a in args]
    with pytest.raises(TypeError) as excinfo:
        route(t, name, args, kwargs)
    assert excinfo.type is TypeError
    assert str(excinfo.value) == message
    assert last_entry(excinfo) == entry(name)
    assert inward_entries(excinfo) == [entry(name)]
    assert vars(t) == {}


@pytest.mark.parametrize("args, kwargs, message", [
    ((1,), {}, takes("__init__", 2)),
    ((1, 2), {}, takes("__init__", 3)),
    ((1,), {"x": 2}, takes("__init__", 2)),
    ((), {"x": 1}, unexpected("__init__", "x")),
    ((), {"self": 1}, multiple("__init__", "self")),
])
def test_creating_with_arguments_fails(args, kwargs, message):
    with pytest.raises(TypeError) as excinfo:
        Tessivane(*args, **kwargs)
    assert str(excinfo.value) == message
    assert last_entry(excinfo) == entry("__init__")
    assert inward_entries(excinfo) == [entry("__init__")]


@pytest.mark.parametrize("name, values, kwnames, kind, message", [
    pytest.param("generalStr", [T], (), TypeError, takes("generalStr", 1),
                 id="empty keyword names"),
    pytest.param("generalStr", [T, 1, 2, 3], (), TypeError, takes("generalStr", 4),
                 id="empty keyword names, too many"),
    pytest.param("generalStr", [T, 1, 2], (42,), TypeError, not_strings("generalStr"),
                 id="int"),
    pytest.param("generalStr", [T, 1, 2], (None,), TypeError, not_strings("generalStr"),
                 id="None"),
    pytest.param("generalStr", [T, 1, 2], (b"ss",), TypeError, not_strings("generalStr"),
                 id="bytes"),
    pytest.param("generalStr", [T, 1], (None,), TypeError, takes("generalStr", 1),
                 id="None matches no parameter"),
    pytest.param("generalStr", [T, 1], (b"ss",), TypeError, takes("generalStr", 1),
                 id="bytes matches no parameter"),
    pytest.param("generalStr", [T, 1, 2, 3], ("ss", 42), TypeError, multiple("generalStr", "ss"),
                 id="first offending name decides: repeated"),
    pytest.param("generalStr", [T, 1, 2, 3], (42, "ss"), TypeError, not_strings("generalStr"),
                 id="first offending name decides: not a str"),
    pytest.param("generalStr", [T, 1, 2], (Name("ss"),), TypeError, multiple("generalStr", "ss"),
                 id="str subclass repeats a parameter"),
    pytest.param("generalStr", [T, 1, 2], ("".join(["s", "s"]),), TypeError,
                 multiple("generalStr", "ss"), id="name made at run time repeats a parameter"),
    pytest.param("generalStr", [T, 1, 2], (Name("x"),), TypeError, unexpected("generalStr", "x"),
                 id="str subclass unexpected"),
    pytest.param("generalStr", [T, 1, 2], (RaisingName("x"), "ss"), TypeError,
                 unexpected("generalStr", "x"), id="identity found first, leftover by text"),
    pytest.param("removesapce", [T, 1, 2, 3], ("i", "x"), TypeError,
                 multiple("removesapce", "i"), id="repeated before unexpected"),
])
def test_keyword_names_of_any_kind(name, values, kwnames, kind, message):
    t = Tessivane.__new__(Tessivane)
    with pytest.raises(kind) as excinfo:
        vectorcall(name, [t if v is T else v for v in values], kwnames)
    assert excinfo.type is kind
    assert str(excinfo.value) == message
    assert last_entry(excinfo) == entry(name)
    assert inward_entries(excinfo) == [entry(name)]
    assert vars(t) == {}


@pytest.mark.parametrize("kwname, message, inner", [
    pytest.param(RaisingName("x"), "no comparison", "__eq__", id="comparison raises"),
    pytest.param(UntruthfulName("x"), "no truth", "__bool__", id="result has no truth"),
])
def test_failed_keyword_comparison(kwname, message, inner):
    t = Tessivane.__new__(Tessivane)
    with pytest.raises(ValueError) as excinfo:
        vectorcall("generalStr", [t, 1], (kwname,))
    assert str(excinfo.value) == message
    assert inward_entries(excinfo) == [entry("generalStr"), inner]
    assert vars(t) == {}


def test_classic_call_refuses_keys_that_are_not_strings():
    t = Tessivane()
    with pytest.raises(TypeError) as excinfo:
        call_slot("generalStr", [t], {"ss": 1, 2: 3})
    assert str(excinfo.value) == "keywords must be strings"
    assert module_entries(excinfo) == []


def test_entry_is_a_frame_of_its_own():
    with pytest.raises(TypeError) as excinfo:
        Tessivane().generalStrNew()
    frame = excinfo.traceback[-1].frame.raw
    assert frame.f_code is not Tessivane.generalStrNew.__code__
    assert frame.f_code.co_name == "kelvora.Tessivane.Tessivane.generalStrNew"
    assert frame.f_globals is vars(module)
    assert traceback.format_exception(excinfo.value)[-2:] == [
        '  File "Tessivane.py", line 85, in kelvora.Tessivane.Tessivane.generalStrNew\n',
        "TypeError: generalStrNew() takes exactly 2 positional arguments (1 given)\n",
    ]


# --- matched calls reach the body as the positional call does ----------------------------


class Record:
    def __init__(self, **attributes):
        self.__dict__.update(attributes)


def prepared():
    t = Tessivane()
    t.keysmaps = {"a": "int", "b": "string"}
    return t


ARGUMENTS = {
    "removesapce": ("a  b\tc",),
    "generalStr": (Record(a=1, b='x "y"'),),
    "generalStrNew": (Record(a=1, b="x"),),
}


def outcome(call, t):
    """What a call did: its result or its exception (with the module's traceback entries),
    and the instance's attributes afterwards."""
    try:
        done = ("returned", call())
    except Exception as exc:
        done = ("raised", type(exc), str(exc), module_entries(exc))
    return done, vars(t) if hasattr(t, "__dict__") else None


MATCHED = [
    ("removesapce", "by keyword", lambda t, i: t.removesapce(i=i)),
    ("removesapce", "class, self by position", lambda t, i: Tessivane.removesapce(t, i=i)),
    ("removesapce", "class, all by keyword", lambda t, i: Tessivane.removesapce(self=t, i=i)),
    ("removesapce", "class, keywords reversed", lambda t, i: Tessivane.removesapce(i=i, self=t)),
    ("removesapce", "classic protocol", lambda t, i: call_slot("removesapce", [t], {"i": i})),
    ("removesapce", "classic protocol, empty dict",
     lambda t, i: call_slot("removesapce", [t, i], {})),
    ("removesapce", "empty keyword names", lambda t, i: vectorcall("removesapce", [t, i], ())),
    ("removesapce", "repeated name: the last value",
     lambda t, i: vectorcall("removesapce", [t, "first", i], ("i", "i"))),
    ("generalStr", "by keyword", lambda t, ss: t.generalStr(ss=ss)),
    ("generalStr", "class, all by keyword", lambda t, ss: Tessivane.generalStr(self=t, ss=ss)),
    ("generalStr", "class, keywords reversed", lambda t, ss: Tessivane.generalStr(ss=ss, self=t)),
    ("generalStr", "str subclass name",
     lambda t, ss: vectorcall("generalStr", [t, ss], (Name("ss"),))),
    ("generalStr", "name made at run time",
     lambda t, ss: vectorcall("generalStr", [t, ss], ("".join(["s", "s"]),))),
    ("generalStr", "non-str name equal to the parameter",
     lambda t, ss: vectorcall("generalStr", [t, ss], (EqualToAll(),))),
    ("generalStr", "classic protocol, str subclass key",
     lambda t, ss: call_slot("generalStr", [t], {Name("ss"): ss})),
    ("generalStrNew", "by keyword", lambda t, ss: t.generalStrNew(ss=ss)),
    ("generalStrNew", "class, all by keyword",
     lambda t, ss: Tessivane.generalStrNew(ss=ss, self=t)),
    ("generalStrNew", "classic protocol, all by keyword",
     lambda t, ss: call_slot("generalStrNew", [], {"self": t, "ss": ss})),
    ("generalStrNew", "vectorcall", lambda t, ss: vectorcall("generalStrNew", [t, ss], ("ss",))),
]


@pytest.mark.parametrize("name, call", [pytest.param(n, c, id=f"{n}-{d}") for n, d, c in MATCHED])
def test_matched_call_reaches_the_body_as_positional(name, call):
    args = ARGUMENTS[name]
    t, u = prepared(), prepared()
    assert outcome(lambda: call(u, *args), u) == outcome(lambda: getattr(t, name)(*args), t)


@pytest.mark.parametrize("self", [None, 42, object()], ids=["None", "int", "object"])
def test_removesapce_through_class_takes_any_self(self):
    t = Tessivane()
    expected = outcome(lambda: t.removesapce("a  b"), t)[0]
    assert outcome(lambda: Tessivane.removesapce(self, "a  b"), t)[0] == expected


GENERALPY_PARAMETERS = ("filename", "objecname", "dir")


def generalpy_calls():
    for order in itertools.permutations(GENERALPY_PARAMETERS):
        yield "keywords " + ", ".join(order), lambda t, a, order=order: t.generalPy(
            **{k: a[GENERALPY_PARAMETERS.index(k)] for k in order})
    yield "first by position", lambda t, a: t.generalPy(a[0], objecname=a[1], dir=a[2])
    yield "first by position, reversed", lambda t, a: t.generalPy(a[0], dir=a[2], objecname=a[1])
    yield "class, self by keyword", lambda t, a: Tessivane.generalPy(
        dir=a[2], self=t, filename=a[0], objecname=a[1])
    yield "classic protocol", lambda t, a: call_slot(
        "generalPy", [t, a[0]], {"dir": a[2], "objecname": a[1]})
    yield "vectorcall", lambda t, a: vectorcall(
        "generalPy", [t, a[1], a[0], a[2]], ("objecname", "filename", "dir"))


@pytest.mark.parametrize("call", [pytest.param(c, id=d) for d, c in generalpy_calls()])
def test_generalpy_matched_call_reaches_the_body_as_positional(call, tmp_path):
    definitions = tmp_path / "defs.txt"
    definitions.write_text("a int\nb\tstring\n")
    args = (str(definitions), "Made", str(tmp_path))
    made = tmp_path / "Made.py"

    def run(call):
        made.unlink(missing_ok=True)
        t = Tessivane()
        result = outcome(lambda: call(t, args), t)
        return result, made.read_bytes() if made.exists() else None

    assert run(call) == run(lambda t, a: t.generalPy(*a))


# --- __init__ ----------------------------------------------------------------------------


class Plain:
    pass


def test_creating_sets_both_attributes_to_zero():
    t = Tessivane()
    assert vars(t) == {"classname": 0, "keysmaps": 0}
    assert type(t.classname) is int and type(t.keysmaps) is int


@pytest.mark.parametrize("call", [
    pytest.param(lambda obj: Tessivane.__init__(obj), id="class"),
    pytest.param(lambda obj: Tessivane.__init__(self=obj), id="class, by keyword"),
    pytest.param(lambda obj: call_slot("__init__", [obj]), id="classic protocol"),
    pytest.param(lambda obj: call_slot("__init__", [], {"self": obj}),
                 id="classic protocol, by keyword"),
    pytest.param(lambda obj: vectorcall("__init__", [obj], None), id="vectorcall"),
    pytest.param(lambda obj: vectorcall("__init__", [obj], ("self",)),
                 id="vectorcall, by keyword"),
    pytest.param(lambda obj: vectorcall("__init__", [obj], ()),
                 id="vectorcall, empty keyword names"),
])
@pytest.mark.parametrize("make", [Plain, Tessivane], ids=["plain object", "instance"])
def test_init_sets_both_attributes(call, make):
    obj = make()
    obj.classname, obj.keysmaps = "before", {"a": "int"}
    assert call(obj) is None
    assert vars(obj) == {"classname": 0, "keysmaps": 0}


class Recording:
    def __init__(self):
        self.__dict__["log"] = []

    def __setattr__(self, name, value):
        self.log.append((name, value))


class RecordingTessivane(Tessivane):
    log = []

    def __setattr__(self, name, value):
        self.log.append((name, value))
        super().__setattr__(name, value)


def test_init_sets_through_the_type():
    recording = Recording()
    Tessivane.__init__(recording)
    assert recording.log == [("classname", 0), ("keysmaps", 0)]
    assert "classname" not in vars(recording)

    sub = RecordingTessivane()
    assert RecordingTessivane.log == [("classname", 0), ("keysmaps", 0)]
    assert vars(sub) == {"classname": 0, "keysmaps": 0}


class Slotted:
    __slots__ = ("classname",)


class Refusing:
    def __init__(self, refused):
        self.__dict__["refused"] = refused

    def __setattr__(self, name, value):
        if name == self.refused:
            raise PermissionError(f"{name} refused")
        self.__dict__[name] = value


@dataclasses.dataclass(frozen=True)
class Frozen:
    pass


@pytest.mark.parametrize("make, kind, message, line, inner, left", [
    pytest.param(object, AttributeError, "'object' object has no attribute 'classname'", 6, [],
                 {}, id="object"),
    pytest.param(lambda: None, AttributeError, "'NoneType' object has no attribute 'classname'",
                 6, [], {}, id="None"),
    pytest.param(lambda: 1, AttributeError, "'int' object has no attribute 'classname'", 6, [],
                 {}, id="int"),
    pytest.param(Frozen, dataclasses.FrozenInstanceError, "cannot assign to field 'classname'",
                 6, ["__setattr__"], {}, id="frozen dataclass"),
    pytest.param(lambda: Refusing("classname"), PermissionError, "classname refused", 6,
                 ["__setattr__"], {}, id="refuses classname"),
    pytest.param(Slotted, AttributeError, "'Slotted' object has no attribute 'keysmaps'", 7, [],
                 {"classname": 0}, id="slots without keysmaps"),
    pytest.param(lambda: Refusing("keysmaps"), PermissionError, "keysmaps refused", 7,
                 ["__setattr__"], {"classname": 0}, id="refuses keysmaps"),
])
def test_init_on_object_that_refuses(make, kind, message, line, inner, left):
    obj = make()
    with pytest.raises(kind) as excinfo:
        Tessivane.__init__(obj)
    assert excinfo.type is kind
    assert str(excinfo.value) == message
    assert inward_entries(excinfo) == [entry("__init__", line), *inner]
    assert {n: getattr(obj, n) for n in ("classname", "keysmaps") if hasattr(obj, n)} == left


# --- acceptance as a Python function with the same parameters accepts ----------------------


def python_function(parameters):
    namespace = {}
    exec(f"def model({', '.join(parameters)}): pass", namespace)
    return namespace["model"]


MODELS = {name: python_function(parameters) for name, parameters in PARAMETERS.items()}
ARGUMENT_ERROR = re.compile(
    r"\w+\(\) (takes exactly \d+ positional arguments? \(\d+ given\)"
    r"|got multiple values for keyword argument '\w+'|got an unexpected keyword argument '\w+')")


def argument_error(name, call):
    """The message of the argument error that the call raises, or None when the arguments
    were matched (whatever the body then did)."""
    try:
        call()
    except TypeError as exc:
        if module_entries(exc) == [entry(name)]:
            return str(exc)
    except Exception:
        pass
    return None


@given(
    name=st.sampled_from(sorted(PARAMETERS)),
    positional=st.integers(0, 5),
    keywords=st.lists(st.sampled_from(["self", "i", "filename", "objecname", "dir", "ss", "x"]),
                      unique=True, max_size=5),
)
def test_accepts_what_a_python_function_accepts(name, positional, keywords):
    t = Tessivane()
    args = [t, *[NOWHERE] * positional][:positional]
    kwargs = {k: t if k == "self" else NOWHERE for k in keywords}
    try:
        MODELS[name](*args, **kwargs)
        accepted = True
    except TypeError:
        accepted = False
    message = argument_error(name, lambda: getattr(Tessivane, name)(*args, **kwargs))
    assert (message is None) == accepted, message
    assert message is None or ARGUMENT_ERROR.fullmatch(message) and message.startswith(name)


KEYWORD_NAMES = st.one_of(
    st.sampled_from(["self", "i", "filename", "objecname", "dir", "ss", "x"]),
    st.sampled_from(["self", "i", "ss", "x"]).map(Name),
    st.sampled_from(["filename", "ss"]).map(lambda s: "".join(list(s))),
    st.sampled_from([None, 42, b"ss", 1.5]),
    st.builds(EqualToAll),
    st.sampled_from(["i", "ss"]).map(RaisingName),
)


@given(name=st.sampled_from(sorted(PARAMETERS)), positional=st.integers(0, 5),
       kwnames=st.lists(KEYWORD_NAMES, max_size=5))
def test_any_keyword_names_get_an_exception_of_the_matching(name, positional, kwnames):
    t = Tessivane()
    values = [t, *[NOWHERE] * (positional + len(kwnames))][:positional + len(kwnames)]
    try:
        vectorcall(name, values, tuple(kwnames))
    except Exception as exc:
        assert not isinstance(exc, SystemError)
        if module_entries(exc) == [entry(name)]:
            assert type(exc) is TypeError or str(exc) == "no comparison"
