"""The class Tessivane, its five method function objects and their code records."""

import copy
import gc
import inspect
import pickle
import sys
import types

import pytest

from kelvora.Tessivane import Tessivane

module = sys.modules["kelvora.Tessivane"]

# name, first line, variable names (the parameters first), parameter count
METHODS = [
    ("__init__", 5, ("self",), 1),
    ("removesapce", 9, ("self", "i"), 2),
    ("generalPy", 15,
     ("self", "filename", "objecname", "dir", "fa", "fb", "meth", "keys", "types", "i", "attr",
      "type"), 4),
    ("generalStr", 52, ("self", "ss", "keysstr", "valuesstr", "key", "value"), 2),
    ("generalStrNew", 85, ("self", "ss", "news", "keysstr", "valuesstr", "key"), 2),
]
NAMES = [name for name, *_ in METHODS]

METHOD_DESCRIPTOR = 1 << 17
HAVE_VECTORCALL = 1 << 11
HAVE_GC = 1 << 14


def test_class():
    assert type(Tessivane) is type
    assert (Tessivane.__name__, Tessivane.__qualname__, Tessivane.__module__) == (
        "Tessivane", "Tessivane", "kelvora.Tessivane")
    assert Tessivane.__bases__ == (object,)
    assert Tessivane.__doc__ is None
    # The namespace's order; the last three are the interpreter's own.
    assert list(vars(Tessivane)) == ["__module__", *NAMES, "__dict__", "__weakref__", "__doc__"]
    assert module.Tessivane is Tessivane


@pytest.mark.parametrize("name, line, varnames, count", METHODS)
def test_function_attributes(name, line, varnames, count):
    f = vars(Tessivane)[name]
    assert getattr(Tessivane, name) is f
    assert f.__name__ == name and type(f.__name__) is str
    assert f.__qualname__ == "Tessivane." + name
    assert f.__module__ == "kelvora.Tessivane"
    assert f.__globals__ is vars(module)
    assert f.__doc__ is None
    assert f.__defaults__ is None and f.__kwdefaults__ is None and f.__closure__ is None
    assert f.__annotations__ == {} and f.__annotations__ is f.__annotations__
    assert f.__dict__ == {} and f.__dict__ is f.__dict__
    assert f._is_coroutine is False
    assert (f.func_doc, f.func_name, f.func_closure, f.func_defaults) == (None, name, None, None)
    assert f.func_dict is f.__dict__
    assert f.func_globals is f.__globals__
    assert f.func_code is f.__code__


def test_function_type():
    kinds = {type(vars(Tessivane)[name]) for name in NAMES}
    assert len(kinds) == 1
    [kind] = kinds
    assert kind.__flags__ & METHOD_DESCRIPTOR
    assert kind.__flags__ & HAVE_VECTORCALL
    assert kind.__flags__ & HAVE_GC


@pytest.mark.parametrize("name", NAMES)
def test_function_is_tracked_with_its_references(name):
    f = vars(Tessivane)[name]
    assert gc.is_tracked(f)
    referents = gc.get_referents(f)
    for held in (f.__qualname__, f.__module__, f.__globals__, f.__code__):
        assert any(r is held for r in referents)


class Sub(Tessivane):
    pass


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("cls", [Tessivane, Sub], ids=["Tessivane", "subclass"])
def test_binding(name, cls):
    f = vars(Tessivane)[name]
    t = cls()
    first, second = getattr(t, name), getattr(t, name)
    assert type(first) is types.MethodType
    assert first is not second
    assert first.__self__ is t and first.__func__ is f
    assert getattr(cls, name) is f
    assert f.__get__(None, cls) is f
    assert f.__get__(t, cls).__self__ is t


@pytest.mark.parametrize("name, signature, bound", [
    ("__init__", "(self)", "()"),
    ("removesapce", "(self, i)", "(i)"),
    ("generalPy", "(self, filename, objecname, dir)", "(filename, objecname, dir)"),
    ("generalStr", "(self, ss)", "(ss)"),
    ("generalStrNew", "(self, ss)", "(ss)"),
])
def test_signature_from_code_record(name, signature, bound):
    assert str(inspect.signature(getattr(Tessivane, name))) == signature
    assert str(inspect.signature(getattr(Tessivane(), name))) == bound


@pytest.mark.parametrize("name", NAMES)
def test_pickling_finds_the_function_by_its_qualified_name(name):
    f = vars(Tessivane)[name]
    assert f.__reduce__() == "Tessivane." + name
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(f, protocol)) is f
    assert copy.deepcopy(f) is f


@pytest.mark.parametrize("name, line, varnames, count", METHODS)
def test_code_record(name, line, varnames, count):
    code = vars(Tessivane)[name].__code__
    assert type(code) is types.CodeType
    assert code is vars(Tessivane)[name].__code__
    fields = {field: getattr(code, field) for field in (
        "co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_nlocals", "co_varnames",
        "co_firstlineno", "co_filename", "co_name", "co_qualname", "co_flags", "co_stacksize",
        "co_code", "co_linetable", "co_exceptiontable", "co_consts", "co_names", "co_freevars",
        "co_cellvars")}
    assert fields == {
        "co_argcount": count,
        "co_posonlyargcount": 0,
        "co_kwonlyargcount": 0,
        "co_nlocals": len(varnames),
        "co_varnames": varnames,
        "co_firstlineno": line,
        "co_filename": "Tessivane.py",
        "co_name": name,
        "co_qualname": name,
        "co_flags": 3,  # CO_OPTIMIZED | CO_NEWLOCALS
        "co_stacksize": 0,
        "co_code": b"",
        "co_linetable": b"",
        "co_exceptiontable": b"",
        "co_consts": (),
        "co_names": (),
        "co_freevars": (),
        "co_cellvars": (),
    }
