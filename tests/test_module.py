"""Import of kelvora.Tessivane: the exported entry, the create step and the exec step.

The module lives once per process, so every test here runs in a fresh interpreter."""

import concurrent.futures
import os

import pytest

from helpers_subprocess import WALKERS, run_python

INIT_ENTRY = ["init kelvora.Tessivane", "Tessivane.py", 2]
REFUSED = "Module 'Tessivane' has already been imported. Re-initialisation is not supported."
OTHER_INTERPRETER = (
    "Interpreter change detected - this module can only be loaded into one interpreter per process."
)
COMPLETE_MODULE = [
    "Tessivane", "__builtins__", "__doc__", "__file__", "__loader__", "__name__", "__package__",
    "__spec__", "__test__",
]

# Reaches the module definition and its create slot through ctypes, so that the create step
# can be given any spec object. The library is the one that the import loads, so both share
# the module-wide words.
CREATE_STEP = '''
import ctypes
import gc
import importlib.util
import types

ORIGIN = importlib.util.find_spec("kelvora.Tessivane").origin


class Slot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]


class ModuleDef(ctypes.Structure):
    _fields_ = [
        ("ob_refcnt", ctypes.c_ssize_t), ("ob_type", ctypes.c_void_p),
        ("m_init", ctypes.c_void_p), ("m_index", ctypes.c_ssize_t), ("m_copy", ctypes.c_void_p),
        ("m_name", ctypes.c_char_p), ("m_doc", ctypes.c_char_p), ("m_size", ctypes.c_ssize_t),
        ("m_methods", ctypes.POINTER(ctypes.c_char_p)), ("m_slots", ctypes.POINTER(Slot)),
        ("m_traverse", ctypes.c_void_p), ("m_clear", ctypes.c_void_p),
        ("m_free", ctypes.c_void_p),
    ]


def definition():
    entry = ctypes.PyDLL(ORIGIN).PyInit_Tessivane
    entry.restype = ctypes.POINTER(ModuleDef)
    return entry().contents


def create_step(spec):
    slot = definition().m_slots[0]
    assert slot.slot == 1
    create = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_void_p)(slot.value)
    return create(spec, None)


reads = []


class Spec:
    """A hand-made import spec with the given attributes; one given as an exception is raised
    when read. Every attribute read is logged in `reads`."""

    def __init__(self, **attributes):
        self.attributes = attributes

    def __getattr__(self, name):
        reads.append(name)
        if name not in self.attributes:
            raise AttributeError(name)
        value = self.attributes[name]
        if isinstance(value, BaseException):
            raise value
        return value


class Missing(AttributeError):
    pass


LOADER = object()
PATH = []


def tag(value):
    return "LOADER" if value is LOADER else "PATH" if value is PATH else repr(value)


def probe_modules():
    return [
        o for o in gc.get_objects()
        if type(o) is types.ModuleType and vars(o).get("__name__") == "probe.Tessivane"
    ]
'''


def test_import_builds_the_module():
    [facts] = run_python("""
        import builtins, sys, warnings
        warnings.simplefilter("error")  # a 3.12 interpreter gets no version warning
        import kelvora.Tessivane as m
        spec = m.__spec__
        emit({
            "keys": sorted(vars(m)),
            "__name__": m.__name__,
            "__loader__": m.__loader__ is spec.loader,
            "__file__": m.__file__ is spec.origin,
            "__package__": m.__package__,
            "__builtins__": m.__builtins__ is builtins,
            "__test__": [type(m.__test__).__name__, len(m.__test__)],
            "__doc__": m.__doc__,
            "Tessivane": [m.Tessivane.__module__, m.Tessivane.__qualname__],
            "module table": sys.modules["kelvora.Tessivane"] is m,
        })
        """)
    assert facts == {
        "keys": COMPLETE_MODULE,
        "__name__": "kelvora.Tessivane",
        "__loader__": True,
        "__file__": True,
        "__package__": "kelvora",
        "__builtins__": True,
        "__test__": ["dict", 0],
        "__doc__": None,
        "Tessivane": ["kelvora.Tessivane", "Tessivane"],
        "module table": True,
    }


def test_entry_hands_over_the_definition_and_runs_nothing():
    facts, later = run_python(CREATE_STEP, """
        import sys
        first, second = definition(), definition()
        emit({
            "same record": ctypes.addressof(first) == ctypes.addressof(second),
            "name": first.m_name.decode(),
            "doc": first.m_doc,
            "size": first.m_size,
            "first method": first.m_methods[0],
            "slots": [[s.slot, s.value is not None] for s in first.m_slots[:3]],
            "hooks": [first.m_traverse, first.m_clear, first.m_free],
            "imported": "kelvora.Tessivane" in sys.modules,
        })
        import kelvora.Tessivane as m
        emit(sorted(vars(m)))
        """)
    assert facts == {
        "same record": True,
        "name": "Tessivane",
        "doc": None,
        "size": 0,
        "first method": None,
        "slots": [[1, True], [2, True], [0, False]],
        "hooks": [None, None, None],
        "imported": False,
    }
    assert later == COMPLETE_MODULE


ALL_READS = ["name", "loader", "origin", "parent", "submodule_search_locations"]
# What the making of a module object from the name "probe.Tessivane" puts in its dict.
NEW_MODULE = {
    "__name__": "'probe.Tessivane'", "__doc__": "None", "__package__": "None",
    "__loader__": "None", "__spec__": "None",
}


def made(**keys):
    return {"module": dict(NEW_MODULE, **keys), "reads": ALL_READS}


def failed(kind, message, reads):
    return {"error": [kind, message], "reads": reads, "survivors": 0}


@pytest.mark.parametrize("spec, expected", [
    pytest.param(
        "Spec(name='probe.Tessivane', loader=LOADER, origin='/lib/T.so', parent='probe',"
        " submodule_search_locations=None)",
        made(__loader__="LOADER", __file__="'/lib/T.so'", __package__="'probe'"),
        id="search locations None: no __path__"),
    pytest.param(
        "Spec(name='probe.Tessivane', loader=LOADER, origin='/lib/T.so', parent='probe',"
        " submodule_search_locations=PATH)",
        made(__loader__="LOADER", __file__="'/lib/T.so'", __package__="'probe'", __path__="PATH"),
        id="empty search locations: the spec's own list"),
    pytest.param(
        "Spec(name='probe.Tessivane', loader=None, origin=None, parent=None,"
        " submodule_search_locations=None)",
        made(__file__="None"),
        id="None values stored"),
    pytest.param(
        "Spec(name='probe.Tessivane', loader=LOADER, origin='/lib/T.so',"
        " submodule_search_locations=PATH)",
        made(__loader__="LOADER", __file__="'/lib/T.so'", __path__="PATH"),
        id="no parent"),
    pytest.param(
        "Spec(name='probe.Tessivane', loader=LOADER, origin='/lib/T.so', parent='probe',"
        " submodule_search_locations=Missing('submodule_search_locations'))",
        made(__loader__="LOADER", __file__="'/lib/T.so'", __package__="'probe'"),
        id="AttributeError subclass: skipped"),
    pytest.param("Spec(name='probe.Tessivane')", made(), id="only a name"),
    pytest.param("Spec(name=42)", made(__name__="42"), id="name not a str"),
    pytest.param(
        "object()", failed("AttributeError", "'object' object has no attribute 'name'", []),
        id="no attributes"),
    pytest.param(
        "Spec(loader=LOADER, origin='/lib/T.so')", failed("AttributeError", "name", ["name"]),
        id="no name"),
    pytest.param(
        "Spec(name=ValueError('bad name'))", failed("ValueError", "bad name", ["name"]),
        id="name raises"),
    pytest.param(
        "Spec(name='probe.Tessivane', loader=LookupError('no loader'))",
        failed("LookupError", "no loader", ["name", "loader"]),
        id="loader raises"),
    pytest.param(
        "Spec(name='probe.Tessivane', loader=LOADER, origin=ValueError('no origin'),"
        " parent='probe')",
        failed("ValueError", "no origin", ["name", "loader", "origin"]),
        id="origin raises"),
    pytest.param(
        "Spec(name='probe.Tessivane', parent=RuntimeError('no parent'))",
        failed("RuntimeError", "no parent", ["name", "loader", "origin", "parent"]),
        id="parent raises"),
    pytest.param(
        "Spec(name='probe.Tessivane', submodule_search_locations=TypeError('no path'))",
        failed("TypeError", "no path", ALL_READS),
        id="search locations raise"),
])
def test_create_step_with_hand_made_spec(spec, expected):
    [result] = run_python(CREATE_STEP, """
        import sys
        try:
            module = create_step(eval(ARG))
        except Exception as exc:
            result = {"error": [type(exc).__name__, str(exc)], "reads": reads,
                      "survivors": len(probe_modules())}
        else:
            result = {"module": {k: tag(v) for k, v in vars(module).items()}, "reads": reads}
        # Nothing recorded: the real import still starts afresh.
        import kelvora.Tessivane as m
        result["then imported"] = sorted(vars(m)) if sys.modules["kelvora.Tessivane"] is m else None
        emit(result)
        """, arg=spec)
    assert result == dict(expected, **{"then imported": COMPLETE_MODULE})


def test_create_step_after_import_hands_back_the_module():
    [result] = run_python(CREATE_STEP, """
        import sys
        import kelvora.Tessivane as m
        before = sys.getrefcount(m)
        specs = [object(), None, Spec(name="probe.Tessivane", loader=LOADER)]
        got = [create_step(spec) for spec in specs]
        emit({
            "same module": [g is m for g in got],
            "new references": sys.getrefcount(m) - before,
            "spec reads": reads,
            "loader": m.__loader__ is m.__spec__.loader,
        })
        """)
    assert result == {
        "same module": [True, True, True],
        "new references": 3,
        "spec reads": [],
        "loader": True,
    }


def test_create_step_reads_the_spec_after_the_loader():
    # The loader's own reads of name and origin come first; the create step's are the last.
    [result] = run_python(CREATE_STEP, """
        import _imp
        spec = Spec(name="kelvora.Tessivane", origin=ORIGIN, loader=LOADER, parent="kelvora",
                    submodule_search_locations=None)
        module = _imp.create_dynamic(spec)
        first = list(reads)
        reads.clear()
        _imp.exec_dynamic(module)
        again = _imp.create_dynamic(spec)
        emit({"create step reads": first[-5:], "later reads": reads == first[:-5],
              "same": again is module, "loader": module.__loader__ is LOADER})
        """)
    assert result == {
        "create step reads": ALL_READS, "later reads": True, "same": True, "loader": True,
    }


def test_second_module_object_is_refused():
    [result] = run_python("""
        import _imp, importlib.util, sys
        spec = importlib.util.find_spec("kelvora.Tessivane")
        a = _imp.create_dynamic(spec)
        b = _imp.create_dynamic(spec)
        distinct = a is not b
        _imp.exec_dynamic(a)
        try:
            _imp.exec_dynamic(b)
        except Exception as exc:
            error = [type(exc).__name__, str(exc), module_entries(exc)]
        else:
            error = None
        emit({
            "distinct": distinct,
            "error": error,
            "second untouched": sorted(vars(b)),
            "first recorded": _imp.create_dynamic(spec) is a,
            "first again": _imp.exec_dynamic(a),
            "module table": sys.modules["kelvora.Tessivane"] is a,
            "first complete": sorted(vars(a)),
        })
        """)
    assert result == {
        "distinct": True,
        "error": ["RuntimeError", REFUSED, []],
        "second untouched": [
            "__doc__", "__file__", "__loader__", "__name__", "__package__", "__spec__"],
        "first recorded": True,
        "first again": 0,
        "module table": True,
        "first complete": COMPLETE_MODULE,
    }


def test_failed_exec_step_drops_the_module():
    [result] = run_python("""
        import _imp, builtins, importlib.util, sys
        spec = importlib.util.find_spec("kelvora.Tessivane")
        a = _imp.create_dynamic(spec)
        saved = builtins.open
        del builtins.open
        try:
            _imp.exec_dynamic(a)
        except Exception as exc:
            error = [type(exc).__name__, str(exc), last_entry(exc)]
        builtins.open = saved
        b = _imp.create_dynamic(spec)
        emit({
            "error": error,
            "new module": b is not a,
            "exec": _imp.exec_dynamic(b),
            "complete": sorted(vars(b)),
            "failed one": "Tessivane" in vars(a),
            # The failed step's own module-table entry stays, and the later step keeps it.
            "module table": sys.modules["kelvora.Tessivane"] is a,
        })
        """)
    assert result == {
        "error": ["NameError", "name 'open' is not defined", INIT_ENTRY],
        "new module": True,
        "exec": 0,
        "complete": COMPLETE_MODULE,
        "failed one": False,
        "module table": True,
    }


def test_import_after_removal_from_module_table_gives_the_same_module():
    [result] = run_python("""
        import sys
        import kelvora.Tessivane as m
        cls, test = m.Tessivane, m.__test__
        test["kept"] = 1
        del sys.modules["kelvora.Tessivane"]
        import kelvora.Tessivane as again
        emit({
            "same module": again is m,
            "same class": again.Tessivane is cls,
            "same __test__": again.__test__ is test and test == {"kept": 1},
            "module table": sys.modules["kelvora.Tessivane"] is m,
        })
        """)
    assert result == {
        "same module": True, "same class": True, "same __test__": True, "module table": True,
    }


def test_reload_leaves_the_module_unchanged():
    [result] = run_python("""
        import importlib, sys
        import kelvora.Tessivane as m
        test = m.__test__
        m.Tessivane = "reassigned"
        emit({
            "reload": importlib.reload(m) is m,
            "Tessivane": m.Tessivane,
            "same __test__": m.__test__ is test,
            "module table": sys.modules["kelvora.Tessivane"] is m,
        })
        """)
    assert result == {
        "reload": True, "Tessivane": "reassigned", "same __test__": True, "module table": True,
    }


@pytest.mark.parametrize("removed, raised, expected_error, looked_up", [
    pytest.param(["open", "vars"], "AttributeError", ["NameError", "name 'open' is not defined"],
                 ["open"], id="open missing: vars not looked up"),
    pytest.param(["vars"], "AttributeError", ["NameError", "name 'vars' is not defined"],
                 ["vars"], id="vars missing"),
    pytest.param(["open"], "Missing", ["NameError", "name 'open' is not defined"],
                 ["open"], id="AttributeError subclass"),
    pytest.param(["open"], "LookupError", ["LookupError", "open"], ["open"],
                 id="other error kept"),
])
def test_missing_builtin_fails_the_import(removed, raised, expected_error, looked_up):
    [result] = run_python("""
        import builtins, sys
        import kelvora
        removed, raised = ARG

        class Missing(AttributeError):
            pass

        exception = {"AttributeError": AttributeError, "Missing": Missing,
                     "LookupError": LookupError}[raised]
        looked_up = []

        def __getattr__(name):
            looked_up.append(name)
            raise exception(name)

        saved = {name: getattr(builtins, name) for name in removed}
        for name in removed:
            delattr(builtins, name)
        builtins.__getattr__ = __getattr__
        try:
            import kelvora.Tessivane
        except Exception as exc:
            error = [type(exc).__name__, str(exc)]
            ours = module_entries(exc)
        else:
            error = ours = None
        del builtins.__getattr__
        for name, value in saved.items():
            setattr(builtins, name, value)
        left = "kelvora.Tessivane" in sys.modules
        import kelvora.Tessivane as m
        emit({"error": error, "entries": ours, "looked up": looked_up, "left in table": left,
              "later import": sorted(vars(m)), "class": m.Tessivane.__qualname__})
        """, arg=[removed, raised])
    assert result == {
        "error": expected_error,
        "entries": [INIT_ENTRY],
        "looked up": looked_up,
        "left in table": False,
        "later import": COMPLETE_MODULE,
        "class": "Tessivane",
    }


@pytest.mark.parametrize("existing, expected_entry", [
    pytest.param("absent", "loaded module", id="no entry: entered"),
    pytest.param("object", "placeholder", id="another object stays"),
    pytest.param("None", "None", id="None stays"),
])
def test_load_under_another_spec_name(existing, expected_entry):
    [result] = run_python("""
        import importlib.util, sys
        origin = importlib.util.find_spec("kelvora.Tessivane").origin
        placeholder = {"absent": None, "object": object(), "None": None}[ARG]
        if ARG != "absent":
            sys.modules["kelvora.Tessivane"] = placeholder
        spec = importlib.util.spec_from_file_location("other.Tessivane", origin)
        module = importlib.util.module_from_spec(spec)
        sys.modules[spec.name] = module
        spec.loader.exec_module(module)
        entry = sys.modules["kelvora.Tessivane"]
        emit({
            "name": [module.__name__, module.__package__],
            "class module": module.Tessivane.__module__,
            "entry": "loaded module" if entry is module else
                     "placeholder" if entry is placeholder and entry is not None else repr(entry),
            "under its own name": sys.modules["other.Tessivane"] is module,
        })
        """, arg=existing)
    assert result == {
        "name": ["other.Tessivane", "other"],
        "class module": "kelvora.Tessivane",
        "entry": expected_entry,
        "under its own name": True,
    }


def test_builtins_replaced_after_import_are_not_used(tmp_path):
    [result] = run_python("""
        import builtins, pathlib
        from kelvora.Tessivane import Tessivane

        class Record:
            pass

        record = Record()
        record.a, record.b = 1, "x"
        folder = pathlib.Path(ARG)
        (folder / "defs.txt").write_text("a int\\n")

        def outcomes():
            found = []
            for call in (
                lambda t: t.generalPy(str(folder / "defs.txt"), "Made", str(folder)),
                lambda t: t.generalStr(record),
                lambda t: t.generalStrNew(record),
            ):
                try:
                    found.append(["returned", repr(call(Tessivane()))])
                except Exception as exc:
                    found.append(["raised", type(exc).__name__, str(exc)])
            made = folder / "Made.py"
            found.append(made.read_text() if made.exists() else None)
            made.unlink(missing_ok=True)
            return found

        kept = outcomes()
        used = []
        saved = builtins.open, builtins.vars
        builtins.open = lambda *a, **k: used.append("open") or saved[0](*a, **k)
        builtins.vars = lambda *a: used.append("vars") or saved[1](*a)
        replaced = outcomes()
        builtins.open, builtins.vars = saved
        emit({"same outcomes": replaced == kept, "replacements called": used})
        """, arg=str(tmp_path))
    assert result == {"same outcomes": True, "replacements called": []}


SUBINTERPRETER_IMPORT = WALKERS + '''
import json
import sys
try:
    import kelvora.Tessivane
except ImportError as exc:
    ours = [entry[0] for entry in module_entries(exc)]
    result = [type(exc).__name__, str(exc), ours, "kelvora.Tessivane" in sys.modules]
else:
    result = "imported"
print(json.dumps(result), flush=True)
'''


@pytest.mark.parametrize("owner_first, expected", [
    pytest.param("import kelvora.Tessivane", ["imported"], id="after the owner's import"),
    pytest.param(
        """
        import builtins
        saved = builtins.open
        del builtins.open
        try:
            import kelvora.Tessivane
        except NameError:
            pass
        builtins.open = saved
        """,
        ["imported"], id="after the owner's failed import"),
])
def test_second_interpreter_is_refused(owner_first, expected):
    lines = run_python(owner_first, """
        import _xxsubinterpreters as interpreters
        # An isolated interpreter would refuse the module before its create step runs.
        other = interpreters.create(isolated=False)
        interpreters.run_string(other, ARG)
        interpreters.destroy(other)
        import kelvora.Tessivane
        emit("imported")
        """, arg=SUBINTERPRETER_IMPORT)
    assert lines == [["ImportError", OTHER_INTERPRETER, [], False], *expected]


def test_first_interpreter_to_create_owns_the_module():
    lines = run_python("""
        import _xxsubinterpreters as interpreters
        other = interpreters.create(isolated=False)
        interpreters.run_string(other, ARG)
        try:
            import kelvora.Tessivane
        except ImportError as exc:
            emit([type(exc).__name__, str(exc), module_entries(exc)])
        interpreters.destroy(other)
        """, arg=SUBINTERPRETER_IMPORT)
    assert lines == ["imported", ["ImportError", OTHER_INTERPRETER, []]]


# Memory exhaustion at each allocation of the create and exec steps, driven through `_imp`
# so that the import system's own fallbacks stay out of the way.
UNDER_NOMEMORY = """
import _imp, _testcapi, importlib.util
spec = importlib.util.find_spec("kelvora.Tessivane")
failing, persistent = ARG
module = None
try:
    _testcapi.set_nomemory(failing, 0 if persistent else failing + 1)
    try:
        module = _imp.create_dynamic(spec)
        _imp.exec_dynamic(module)
    finally:
        _testcapi.remove_mem_hooks()
except Exception as exc:
    error = [type(exc).__name__, module_entries(exc)]
else:
    error = None
again = _imp.create_dynamic(spec)
_imp.exec_dynamic(again)
emit({
    "error": error,
    "fresh module": (again is not module) if error else (again is module),
    "instance": vars(again.Tessivane()),
})
"""


def allocations_of_import():
    """The number of allocations that the create and exec steps make in a fresh process:
    the least count after which failing every allocation no longer fails the import."""
    def survives(count):
        [result] = run_python(UNDER_NOMEMORY, arg=[count, True], env={"PYTHONHASHSEED": "0"})
        return result["error"] is None

    low, high = 0, 64
    while not survives(high):
        low, high = high, high * 2
    while high - low > 1:
        middle = (low + high) // 2
        low, high = (low, middle) if survives(middle) else (middle, high)
    return high


def test_import_under_memory_exhaustion():
    count = allocations_of_import()

    def fail_one(failing):
        [result] = run_python(UNDER_NOMEMORY, arg=[failing, False], env={"PYTHONHASHSEED": "0"})
        return result

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        results = list(pool.map(fail_one, range(count)))

    with_entry = []
    lines = set()
    for failing, result in enumerate(results):
        assert result["fresh module"], failing
        assert result["instance"] == {"classname": 0, "keysmaps": 0}, failing
        if result["error"] is not None:
            kind, ours = result["error"]
            assert kind == "MemoryError", failing
            assert len(ours) <= 1 and all(e[:2] == INIT_ENTRY[:2] for e in ours), failing
            with_entry.append(bool(ours))
            lines.update(e[2] for e in ours)
    # The create step and the exec step up to the integer 0 add no entry; every later
    # failure adds one: at module level, or at the method whose function object failed.
    assert with_entry == sorted(with_entry)
    assert lines == {2, 5, 9, 15, 52, 85}
