"""Runs one case under _testcapi.set_nomemory and prints what happened as JSON.

    python nomemory_runner.py import N         import kelvora.Tessivane with allocation N failing
    python nomemory_runner.py import -1        the same without failing allocations (reference)
    python nomemory_runner.py method CASE MAX  the reference run of CASE, then one run per
                                               failing allocation n = 0, 1, ... in this process

A run is armed with set_nomemory(n, n + 1), so allocation n (counted from the arming) fails.
Right after the case a probe allocates: when the probe gets the failure, the case made fewer
than n allocations and the sweep of that case is complete.
"""
import faulthandler
import gc
import json
import os
import sys
import tempfile

import _testcapi
from support import last_entry, module_entries

faulthandler.enable()

set_nomemory = _testcapi.set_nomemory
remove_mem_hooks = _testcapi.remove_mem_hooks


def describe_exception(exc):
    return {
        "type": type(exc).__name__,
        "message": str(exc),
        "entries": module_entries(exc),
        "innermost": last_entry(exc),
    }


# --- the import ---------------------------------------------------------------------------


def smoke(module):
    """The methods on small inputs, run unarmed after an import."""
    Tessivane = module.Tessivane
    out = {}

    def attempt(name, func):
        try:
            out[name] = repr(func())
        except BaseException as exc:  # the text of any failure is compared with the reference
            out[name] = "raised " + type(exc).__name__ + ": " + str(exc)

    class Row:
        pass

    row = Row()
    row.id = 7
    row.title = 'Bo"b'
    row.note = None
    t = Tessivane()
    attempt("init", lambda: (t.classname, t.keysmaps))
    attempt("removesapce", lambda: t.removesapce("a \t  b"))
    attempt("generalStrNew", lambda: t.generalStrNew(row))
    with tempfile.TemporaryDirectory() as tmp:
        definition = os.path.join(tmp, "def.txt")
        with open(definition, "w") as f:
            f.write("id int\ntitle string\nnote text\n")
        attempt("generalPy", lambda: t.generalPy(definition, "Row", tmp))
        attempt("classfile", lambda: open(os.path.join(tmp, "Row.py")).read())
        out = {name: text.replace(tmp, "<tmp>") for name, text in out.items()}
    attempt("keysmaps", lambda: t.keysmaps)
    attempt("generalStr", lambda: t.generalStr(row))
    return out


def describe_module(module):
    cls = module.Tessivane
    methods = {}
    for name in ("__init__", "removesapce", "generalPy", "generalStr", "generalStrNew"):
        func = cls.__dict__[name]
        code = func.__code__
        methods[name] = [
            func.__name__, func.__qualname__, func.__module__, func.__globals__ is module.__dict__,
            code.co_name, code.co_filename, code.co_firstlineno, code.co_argcount,
            list(code.co_varnames),
        ]
    return {
        "in_modules": sys.modules.get("kelvora.Tessivane") is module,
        "keys": sorted(module.__dict__),
        "builtins": module.__dict__.get("__builtins__") is sys.modules["builtins"],
        "test": repr(module.__dict__.get("__test__")),
        "class": [cls.__module__, cls.__qualname__, list(cls.__dict__)[:7]],
        "methods": methods,
        "smoke": smoke(module),
    }


def run_import(n):
    import importlib.util

    import kelvora  # noqa: F401  (the package, imported before the arming)

    # The package and its directory listing are in place before the arming, so that the
    # sweep spends its allocation points on the module rather than on the path search.
    importlib.util.find_spec("kelvora.Tessivane")
    gc.disable()
    outcome = {"n": n}
    if n >= 0:
        set_nomemory(n, n + 1)
    try:
        import kelvora.Tessivane as module
    except BaseException as exc:
        failure = exc
        module = None
    else:
        failure = None
    try:
        bytearray(64)
    except MemoryError:
        beyond = True
    else:
        beyond = False
    remove_mem_hooks()
    gc.enable()
    outcome["beyond"] = beyond if n >= 0 else None
    if failure is not None:
        outcome["raised"] = describe_exception(failure)
        outcome["left_in_modules"] = "kelvora.Tessivane" in sys.modules
        del failure
        try:
            import kelvora.Tessivane as module
        except BaseException as exc:
            outcome["reimport"] = describe_exception(exc)
            module = None
    else:
        outcome["raised"] = None
    outcome["module"] = describe_module(module) if module is not None else None
    print(json.dumps(outcome))


# --- the method cases -----------------------------------------------------------------------

WORK = tempfile.mkdtemp(prefix="nomemory-")
SENTINEL = "left from before\n"


class Row:
    pass


class Name(str):
    """A str subclass: joining it takes the texts' slow road (the interpreter's addition)."""


class Shown:
    """Its text form is a str subclass, so the passes begin with the subclass's lookups; the
    text is made beforehand, so that the failing allocation is one of the module's."""

    text = None

    def __str__(self):
        return self.text


Shown.text = Name("a \t  b\t\tc   d")


def make_row(pairs, names=str):
    row = Row()
    for key, value in pairs:
        row.__dict__[names(key)] = value
    return row


def write_definition(text):
    path = os.path.join(WORK, "definition.txt")
    with open(path, "w") as f:
        f.write(text)
    return path


class Case:
    """setup() runs unarmed and returns the call as (callable, args, kwargs); observe()
    describes the state after it."""

    in_handler = False

    def observe(self):
        return None

    def describe_result(self, result):
        return repr(result)


class InitCase(Case):
    def setup(self):
        from kelvora.Tessivane import Tessivane

        return Tessivane, (), None

    def describe_result(self, result):
        # Both attributes hold the one module-wide integer 0.
        return [repr(result.classname), repr(result.keysmaps),
                result.classname is result.keysmaps]


class InitThroughClassCase(Case):
    """__init__ called through the class on an object whose attribute dictionary is full,
    so that storing each attribute grows it."""

    def setup(self):
        from kelvora.Tessivane import Tessivane

        self.target = Row()
        self.target.__dict__ = {"a%d" % k: k for k in range(5)}
        return Tessivane.__init__, (self.target,), None

    def observe(self):
        return {name: repr(getattr(self.target, name, "missing"))
                for name in ("classname", "keysmaps")}


class RemovesapceCase(Case):
    def __init__(self, value):
        self.value = value

    def setup(self):
        from kelvora.Tessivane import Tessivane

        return Tessivane().removesapce, (self.value,), None


class ArgumentErrorCase(Case):
    def setup(self):
        from kelvora.Tessivane import Tessivane

        return Tessivane().generalStr, (), None


class GeneralPyCase(Case):
    in_handler = True

    def setup(self):
        from kelvora.Tessivane import Tessivane

        self.definition = write_definition("id int\nname \t string\nage\tint extra\n")
        self.classfile = os.path.join(WORK, "User.py")
        with open(self.classfile, "w") as f:
            f.write(SENTINEL)
        self.t = Tessivane()
        self.old_classname = "Old"
        self.old_keysmaps = {"old": "x"}
        self.t.classname = self.old_classname
        self.t.keysmaps = self.old_keysmaps
        self.objecname = "User"
        return self.t.generalPy, (self.definition, self.objecname, WORK), None

    def observe(self):
        with open(self.classfile) as f:
            text = f.read()
        keysmaps = self.t.keysmaps
        return {
            "file": text,
            "classname": ("old" if self.t.classname is self.old_classname
                          else "given" if self.t.classname is self.objecname
                          else repr(self.t.classname)),
            "keysmaps": ("old" if keysmaps is self.old_keysmaps
                         else list(keysmaps.items()) if type(keysmaps) is dict
                         else repr(keysmaps)),
        }


def described_texts(result):
    """The pair's texts as lists, each text marked when it is not in the narrowest kind of str
    that holds it (such a str compares unequal to the same characters made anew)."""
    if type(result) is not tuple:
        return repr(result)
    return [text if text == "".join(list(text)) else ["not canonical", text] for text in result]


class GeneralStrWideCase(Case):
    """Names and values of wider kinds of str than ASCII, so that the texts' buffers widen."""

    in_handler = True

    def __init__(self, method):
        self.method = method

    def setup(self):
        from kelvora.Tessivane import Tessivane

        self.t = Tessivane()
        self.t.keysmaps = {"é": "string", "ж": "string", "a": "int"}
        row = make_row([("é", 'ü"'), ("ж", "\U0001f600"), ("a", 5)])
        return getattr(self.t, self.method), (row,), None

    def describe_result(self, result):
        return described_texts(result)


class GeneralStrCase(Case):
    in_handler = True

    def __init__(self, names=str):
        self.names = names

    def setup(self):
        from kelvora.Tessivane import Tessivane

        self.t = Tessivane()
        self.t.keysmaps = {"id": "int", "title": "String", "price": "numeric",
                           "active": "BOOL", "stock": "int", "note": "text"}
        row = make_row([("id", 7), ("title", 'p"en'), ("price", 12.9), ("active", True),
                        ("stock", None), ("note", "x")], self.names)
        return self.t.generalStr, (row,), None

    def describe_result(self, result):
        return list(result) if type(result) is tuple else repr(result)


class GeneralStrNewCase(Case):
    def __init__(self, call="position", names=str):
        self.call = call
        self.names = names

    def setup(self):
        from kelvora.Tessivane import Tessivane

        self.t = Tessivane()
        row = make_row([("id", 7), ("title", 'B"ob'), ("ratio", 0.5), ("active", True),
                        ("note", None), ("code", "A1")], self.names)
        if self.call == "keyword":
            return self.t.generalStrNew, (), {"ss": row}
        if self.call == "classic":
            # The function type's own call slot, with an argument tuple and a keyword dict.
            return Tessivane.generalStrNew.__call__, (self.t,), {"ss": row}
        return self.t.generalStrNew, (row,), None

    def describe_result(self, result):
        return list(result) if type(result) is tuple else repr(result)


CASES = {
    "init": InitCase(),
    "init_through_class": InitThroughClassCase(),
    "removesapce": RemovesapceCase("a \t  b\t\tc   d"),
    "removesapce_int": RemovesapceCase(12345678901234567890),
    "removesapce_subclass_text": RemovesapceCase(Shown()),
    "generalPy": GeneralPyCase(),
    "generalStr": GeneralStrCase(),
    "generalStr_subclass_names": GeneralStrCase(names=Name),
    "generalStrNew": GeneralStrNewCase(),
    "generalStrNew_keyword": GeneralStrNewCase("keyword"),
    "generalStrNew_classic": GeneralStrNewCase("classic"),
    "generalStrNew_subclass_names": GeneralStrNewCase(names=Name),
    "generalStr_wide": GeneralStrWideCase("generalStr"),
    "generalStrNew_wide": GeneralStrWideCase("generalStrNew"),
    "argument_error": ArgumentErrorCase(),
}


def armed_call(n, func, args, kwargs):
    """func(*args, **kwargs) with allocation n failing; returns (result, exception, beyond).
    Positional arguments alone go through vectorcall, as an ordinary call does."""
    sys._getframe()  # the frame object exists before the arming
    if n >= 0:
        set_nomemory(n, n + 1)
    try:
        if kwargs is None:
            result = func(*args)
        else:
            result = func(*args, **kwargs)
    except BaseException as exc:
        failure = exc
        result = None
    else:
        failure = None
    try:
        bytearray(64)
    except MemoryError:
        beyond = True
    else:
        beyond = False
    remove_mem_hooks()
    return result, failure, beyond


def armed_call_in_handler(n, func, args, kwargs):
    """armed_call from inside an except clause; also tells whether the exception being
    handled is still the caller's own afterwards."""
    try:
        raise LookupError("the caller's own")
    except LookupError as caller:
        result, failure, beyond = armed_call(n, func, args, kwargs)
        same = sys.exception() is caller
    return result, failure, beyond, same


def run_case(case, n):
    func, args, kwargs = case.setup()
    if case.in_handler:
        result, failure, beyond, same = armed_call_in_handler(n, func, args, kwargs)
    else:
        (result, failure, beyond), same = armed_call(n, func, args, kwargs), None
    outcome = {"n": n, "beyond": beyond, "handled_unchanged": same}
    if failure is not None:
        outcome["raised"] = describe_exception(failure)
        outcome["result"] = None
    else:
        outcome["raised"] = None
        outcome["result"] = case.describe_result(result)
    outcome["state"] = case.observe()
    return outcome


def run_method(name, bound):
    import kelvora.Tessivane  # noqa: F401  (imported unarmed)

    case = CASES[name]
    gc.disable()
    outcomes = [run_case(case, -1)]  # the reference; it also fills the interpreter's caches
    for n in range(bound + 1):
        outcome = run_case(case, n)
        outcomes.append(outcome)
        gc.collect()
        if outcome["beyond"]:
            break
    print(json.dumps(outcomes))


if __name__ == "__main__":
    if sys.argv[1] == "import":
        run_import(int(sys.argv[2]))
    else:
        run_method(sys.argv[2], int(sys.argv[3]))
