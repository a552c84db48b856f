"""References: no path of any method or of the import leaks memory, and every argument (and
every object reached through one) keeps its reference count across calls."""
import gc
import itertools
import pathlib
import subprocess
import sys
import tempfile
import textwrap

import pytest

import test_arguments as arguments_tests
import test_generalpy as generalpy_tests
import test_generalstr as generalstr_tests
import test_generalstrnew as generalstrnew_tests
import test_removesapce as removesapce_tests
from kelvora.Tessivane import Tessivane
from support import Record, assert_no_leak


class Boom(Exception):
    pass


class Plain:
    pass


def plain(**attributes):
    obj = Plain()
    obj.__dict__.update(attributes)
    return obj


class RaisingText:
    def __str__(self):
        raise Boom("text")


class WrongText:
    def __str__(self):
        return 42


class Texted:
    """Its text is a str subclass whose replace, find or >= misbehave."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


class ReplaceRaises(str):
    def replace(self, old, new):
        raise Boom("replace")


class ReplaceWrong(str):
    def replace(self, old, new):
        return 10 ** 30


class KeepsType(str):
    """Its replace gives its own type, so that its find is used."""

    def replace(self, old, new):
        return type(self)(str.replace(self, old, new))


class FindRaises(KeepsType):
    def find(self, sub):
        raise Boom("find")


class FindWrong(KeepsType):
    def find(self, sub):
        return None


class TruthRaises:
    def __bool__(self):
        raise Boom("bool")


class CompareTruthRaises:
    def __ge__(self, other):
        return TruthRaises()


class FindCompared(KeepsType):
    def find(self, sub):
        return CompareTruthRaises()


class EqRaises:
    def __eq__(self, other):
        raise Boom("eq")

    __hash__ = None


class Mutating:
    """Adds an attribute to the object that holds it, or takes it away, when compared."""

    def __init__(self, holder):
        self.holder = holder

    def __eq__(self, other):
        if hasattr(self.holder, "added"):
            del self.holder.added
        else:
            self.holder.added = 1
        return False

    __hash__ = None


class Viewed:
    """vars() gives the mapping it is made with."""

    def __init__(self, mapping):
        object.__setattr__(self, "mapping", mapping)

    @property
    def __dict__(self):
        return object.__getattribute__(self, "mapping")


class Items:
    """A mapping whose items() or keys() give what it is told."""

    def __init__(self, items=None, keys=None, data=None):
        self.given_items, self.given_keys, self.data = items, keys, data or {}

    def items(self):
        return self.given_items

    def keys(self):
        return self.given_keys

    def __getitem__(self, key):
        return self.data[key]


class FailsAtLookup:
    """A mapping whose item access fails at one lookup of every `period`."""

    def __init__(self, data, period, failing):
        self.data, self.period, self.failing = data, period, failing
        self.count = itertools.count()

    def keys(self):
        return list(self.data)

    def __getitem__(self, key):
        if next(self.count) % self.period == self.failing:
            raise Boom("lookup")
        return self.data[key]


def raising_iterator():
    raise Boom("walk")
    yield


class RaisingKeys:
    def keys(self):
        return raising_iterator()


class LowerRaises(str):
    def lower(self):
        raise Boom("lower")


NamedStr = type("str", (), {"__str__": RaisingText.__str__})


class Refusing(Tessivane):
    """Takes the 0 of __init__ as classname, and nothing else."""

    def __setattr__(self, name, value):
        if name == "classname" and not (type(value) is int and value == 0):
            raise Boom("refused")
        super().__setattr__(name, value)


class RefusingAll:
    def __setattr__(self, name, value):
        raise Boom("refused")


class Overriding(Tessivane):
    def removesapce(self, i):
        raise Boom("override")


class Tricky(str):
    """Formats alone as itself, but its text in a tuple cannot be written."""

    def __rmod__(self, fmt):
        return fmt % str.__str__(self)

    def __str__(self):
        return "\udc80" + str.__str__(self)


class TrickyNames(Tessivane):
    def removesapce(self, i):
        return Tricky(Tessivane.removesapce(self, i))


class SetterRefuses:
    def __setattr__(self, name, value):
        if name == "keysmaps":
            raise Boom("keysmaps")
        object.__setattr__(self, name, value)


# --- the cases --------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    work = tmp_path_factory.mktemp("references")
    (work / "def.txt").write_text("id int\nname \t string\nage\tint extra\n")
    (work / "short.txt").write_text("id int\n\nage int\n")
    (work / "bad.txt").write_bytes(b"id int\n\xff\n")
    (work / "K.py").write_text("id int\n")
    return str(work)


def generalStr_instance(keysmaps):
    t = Tessivane()
    t.keysmaps = keysmaps
    return t


def removesapce_cases():
    cases = {
        "str": "a \t  b",
        "int": 10 ** 30,
        "str subclass": ReplaceRaises("a  b"),  # converted, so its replace is not used
        "thousand spaces": "a" + " " * 1000 + "b",
        "text conversion raises": RaisingText(),
        "text conversion not a str": WrongText(),
        "replace raises": Texted(ReplaceRaises("a  b")),
        "replace gives an int": Texted(ReplaceWrong("a  b")),
        "find raises": Texted(FindRaises("a b")),
        "find gives None": Texted(FindWrong("a b")),
        "truth of the comparison raises": Texted(FindCompared("a b")),
    }
    return [pytest.param(lambda w, v=v: (Tessivane().removesapce, (v,)), id=f"removesapce-{k}")
            for k, v in cases.items()]


def generalPy_cases():
    def call(instance, filename, objecname, dir="{work}"):
        def build(work):
            return instance().generalPy, (filename.format(work=work), objecname,
                                          dir.format(work=work))
        return build

    cases = {
        "complete": call(Tessivane, "{work}/def.txt", "User"),
        "classname refused": call(Refusing, "{work}/def.txt", "User"),
        "definition file missing": call(Tessivane, "{work}/none.txt", "User"),
        "directory missing": call(Tessivane, "{work}/def.txt", "User", "{work}/none"),
        "class file is the definition file": call(Tessivane, "{work}/K.py", "K"),
        "header cannot be written": call(Tessivane, "{work}/def.txt", "\udc80"),
        "definition cannot be decoded": call(Tessivane, "{work}/bad.txt", "User"),
        "short line": call(Tessivane, "{work}/short.txt", "User"),
        "override raises": call(Overriding, "{work}/def.txt", "User"),
        "setter cannot be written": call(TrickyNames, "{work}/def.txt", "User"),
    }
    cases = [pytest.param(build, id=f"generalPy-{k}") for k, build in cases.items()]

    def filename_tuple(work):
        return Tessivane().generalPy, ((f"{work}/def.txt", "x"), "User", work)

    def in_handler(work):
        t = Tessivane()

        def call(*args):
            try:
                raise LookupError("the caller's own")
            except LookupError:
                return t.generalPy(*args)

        return call, (f"{work}/none.txt", "User", work)

    return cases + [pytest.param(filename_tuple, id="generalPy-filename a tuple of two"),
                    pytest.param(in_handler, id="generalPy-in an except clause")]


TYPES = {"id": "int", "title": "String", "price": "numeric", "active": "BOOL", "note": "text"}


def generalStr_cases():
    def row():
        return plain(id=10 ** 30, title='p"en', price=12.9, active=True, note=None)

    def holder_mutated():
        obj = plain(a=1)
        obj.b = Mutating(obj)
        return obj

    cases = {
        "complete": (TYPES, row),
        "no attribute dictionary": (TYPES, lambda: 10 ** 30),
        "no items": (TYPES, lambda: Viewed(Plain())),
        "dictionary changed during the walk": ({"a": "int", "b": "int"}, holder_mutated),
        "item not a pair": (TYPES, lambda: Viewed(Items(items=[("id", 1, 2)]))),
        "key not a str": (TYPES, lambda: Viewed(Items(items=[(10 ** 30, 1)]))),
        "keysmaps still 0": (0, row),
        "name missing from keysmaps": ({"id": "int"}, row),
        "declared type cannot be written": ({"id": RaisingText()}, row),
        "lower raises": ({"id": Texted(LowerRaises("int"))}, row),
        "value equality raises": (TYPES, lambda: plain(id=EqRaises())),
        "value text raises": (TYPES, lambda: plain(title=RaisingText())),
        "numeric value not an integer": (TYPES, lambda: plain(price="4.5")),
        "integer too long for text": (TYPES, lambda: plain(id=10 ** 5000)),
    }
    def build(km, ss):
        # The declared types are watched too: the method reads them at every call.
        extra = [x for pair in km.items() for x in pair] if isinstance(km, dict) else []
        return lambda w: (generalStr_instance(km).generalStr, (ss(),), extra)

    return [pytest.param(build(km, ss), id=f"generalStr-{k}") for k, (km, ss) in cases.items()]


def generalStrNew_cases():
    cases = {
        "complete": lambda: plain(id=10 ** 30, title='B"ob', ratio=0.5, note=None, code="A1"),
        "86 no attribute dictionary": lambda: 10 ** 30,
        "89 no keys": lambda: Viewed(Plain()),
        "89 keys not iterable": lambda: Viewed(Items(keys=10 ** 30)),
        "89 the walk raises": lambda: Viewed(RaisingKeys()),
        "90 key not a str": lambda: Viewed(Items(keys=[10 ** 30], data={10 ** 30: 1})),
        "91 key missing": lambda: Viewed(Items(keys=["a"])),
        "91 equality raises": lambda: plain(a=EqRaises()),
        "94 second lookup raises": lambda: Viewed(FailsAtLookup({"a": 10 ** 30}, 3, 1)),
        "95 integer too long for text": lambda: plain(a=10 ** 5000),
        "96 third lookup raises": lambda: Viewed(FailsAtLookup({"a": "text"}, 4, 2)),
        "97 text conversion raises": lambda: plain(a=NamedStr()),
    }
    return [pytest.param(lambda w, ss=ss: (Tessivane().generalStrNew, (ss(),)),
                         id=f"generalStrNew-{k}") for k, ss in cases.items()]


class KeywordName(str):
    def __eq__(self, other):
        raise Boom("keyword")

    __hash__ = str.__hash__


def entry_cases():
    t = Tessivane()
    cases = {
        "init": lambda w: (Tessivane, ()),
        "init through the class": lambda w: (Tessivane.__init__, (Plain(),)),
        "init, classname refused": lambda w: (Tessivane.__init__, (RefusingAll(),)),
        "init, keysmaps refused": lambda w: (Tessivane.__init__, (SetterRefuses(),)),
        "count error": lambda w: (t.generalPy, ("a",)),
        "keywords": lambda w: (lambda ss: t.generalStrNew(ss=ss), (plain(a=1),)),
        "multiple values": lambda w: (lambda ss: t.generalStrNew(ss, ss=ss), (plain(a=1),)),
        "unexpected keyword": lambda w: (lambda ss: t.generalStrNew(ss=ss, x=ss), (plain(a=1),)),
        "missing after keywords": lambda w: (lambda ss: t.generalStrNew(x=ss), (plain(a=1),)),
        "keyword equality raises": lambda w: (
            lambda ss: t.generalStrNew(**{KeywordName("sss"): ss}), (plain(a=1),)),
        "classic call": lambda w: (lambda ss: Tessivane.generalStrNew.__call__(t, ss=ss),
                                   (plain(a=1),)),
        "classic call, argument error": lambda w: (
            lambda ss: Tessivane.generalStrNew.__call__(t, ss, ss=ss), (plain(a=1),)),
    }
    return [pytest.param(build, id=f"entry-{k}") for k, build in cases.items()]


CASES = (removesapce_cases() + generalPy_cases() + generalStr_cases() + generalStrNew_cases()
         + entry_cases())


def reached_objects(func, args):
    """The instance, the arguments and what they hold in their attribute dictionaries."""
    objects = [getattr(func, "__self__", func)]
    for arg in args:
        objects.append(arg)
        holder = getattr(arg, "__dict__", None)
        if isinstance(holder, dict):
            objects += [x for pair in holder.items() for x in pair]
    return objects


def built(build, work):
    func, args, *extra = build(work)
    return func, args, extra[0] if extra else []


def call_quietly(func, args):
    try:
        func(*args)
    except BaseException:
        pass


# --- leak checks alone: the cases of each method's own tables --------------------------------

WARMUP = 20  # the check's own
# Calls that open text files keep allocating over their first few hundred uses in a process.
FILE_WARMUP = 600


def arguments_leak_cases():
    t = Tessivane()
    record = arguments_tests.Record(a=1, b="x")
    call_slot, vectorcall = arguments_tests.call_slot, arguments_tests.vectorcall
    nowhere = arguments_tests.NOWHERE
    calls = {
        "creation": lambda: Tessivane(),
        "__init__ by keyword": lambda: Tessivane.__init__(self=t),
        "removesapce matched": lambda: t.removesapce(i="a  b"),
        "generalPy matched": lambda: t.generalPy(nowhere, objecname="Made", dir=nowhere),
        "generalStr matched": lambda: t.generalStr(ss=record),
        "generalStrNew matched": lambda: t.generalStrNew(record),
        "classic protocol with keywords": lambda: call_slot("generalStr", [t], {"ss": record}),
        "count": lambda: t.generalPy(1),
        "count with keywords": lambda: t.generalPy(1, 2, 3, 4, dir=5),
        "missing parameter": lambda: t.generalPy(1, dir=2),
        "multiple values": lambda: t.generalStr(1, ss=2),
        "unexpected keyword": lambda: t.generalStr(1, x=2),
        "keyword not a str": lambda: vectorcall("generalStr", [t, 1, 2], (42,)),
        "lookup comparison raises": lambda: vectorcall(
            "generalStr", [t, 1], (arguments_tests.RaisingName("x"),)),
        "classic protocol, key not a str": lambda: call_slot(
            "generalStr", [t], {"ss": 1, 2: 3}),
        "__init__ refused at classname": lambda: Tessivane.__init__(object()),
        "__init__ refused at keysmaps": lambda: Tessivane.__init__(arguments_tests.Slotted()),
    }
    return [pytest.param(lambda w, call=call: (call, ()), WARMUP, id=f"arguments-{k}")
            for k, call in calls.items()]


class Discarding:
    def append(self, entry):
        pass


def removesapce_leak_cases():
    own = removesapce_tests
    values = {
        "str, two spaces then a tab": lambda: "a  \t b",
        "long run": lambda: "x" + " " * 300 + "y",
        "small int": lambda: 42,
        "bytes": lambda: b"a  b",
        "subclass": lambda: own.Plain("a \t b"),
        "conversion": lambda: own.Counting(),
        "traced": lambda: own.Traced("a  \t b", Discarding()),
        "str raises": lambda: own.faulty_text("str raises"),
        "replace gives int": lambda: own.faulty_text("first replace gives int"),
        "second replace raises": lambda: own.faulty_text("second replace raises"),
        "find gives str": lambda: own.faulty_text("find gives str"),
        "truth raises": lambda: own.faulty_text("truth raises"),
    }
    return [pytest.param(lambda w, make=make: (Tessivane().removesapce, (make(),)), WARMUP,
                         id=f"removesapce-{k}") for k, make in values.items()]


def generalPy_leak_cases():
    """On a definition file and a folder that holds an earlier class file, new for each case."""
    own = generalpy_tests

    def files(work, content):
        return own.Files(pathlib.Path(tempfile.mkdtemp(dir=work))).write(content)

    def plain(content):
        def build(work):
            f = files(work, content)
            return Tessivane().generalPy, (str(f.definition), "User", str(f.out))
        return build

    def failure(make, args, content):
        def build(work):
            f = files(work, content)

            def call():
                t = make()
                made = {name: value(f) for name, value in args.items()}
                t.generalPy(made.get("filename", str(f.definition)),
                            made.get("objecname", "User"), made.get("dir", str(f.out)))

            return call, ()
        return build

    plains = {"success": own.WORKED, "empty line": b"id int\n\nage int\n",
              "undecodable": b"id int\nname \xff x\n"}
    renamed = {"class file is the definition file":
               "class file is the definition file, an earlier class file"}
    return ([pytest.param(plain(content), FILE_WARMUP, id=f"generalPy-{k}")
             for k, content in plains.items()]
            + [pytest.param(failure(*case.values[:3]), FILE_WARMUP,
                            id=f"generalPy-{renamed.get(case.id, case.id)}", marks=case.marks)
               for case in own.FAILURES])


def generalStr_leak_cases():
    own = generalstr_tests
    cases = [("worked example", dict(own.WORKED_MAPS), lambda: Record(*own.WORKED_PAIRS)),
             ("int value text with a quote and a comma", {"a": "int"},
              lambda: Record(("a", own.TextOf('1,"2"'))))]
    cases += [(case.id, *case.values[:2]) for case in own.FAILURES]

    def build(keysmaps, make):
        def call(work):
            t = Tessivane()
            t.keysmaps = keysmaps
            return (lambda: t.generalStr(make())), ()
        return call

    return [pytest.param(build(keysmaps, make), WARMUP, id=f"generalStr-{k}")
            for k, keysmaps, make in cases]


def generalStrNew_leak_cases():
    own = generalstrnew_tests
    cases = [("four kinds of value",
              lambda: Record(("id", 7), ("title", 'B"b'), ("r", 0.5), ("n", None))),
             ("no attributes", lambda: Record())]
    cases += [(case.id, case.values[0]) for case in own.FAILURES]

    def build(make):
        def call(work):
            t = Tessivane()
            return (lambda: t.generalStrNew(make())), ()
        return call

    return [pytest.param(build(make), WARMUP, id=f"generalStrNew-{k}") for k, make in cases]


LEAK_CASES = ([pytest.param(case.values[0], WARMUP, id=case.id, marks=case.marks)
               for case in CASES]
              + arguments_leak_cases() + removesapce_leak_cases() + generalPy_leak_cases()
              + generalStr_leak_cases() + generalStrNew_leak_cases())


@pytest.mark.parametrize("build, warmup", LEAK_CASES)
def test_no_leak(build, warmup, work):
    func, args, extra = built(build, work)
    assert_no_leak(func, *args, warmup=warmup)


@pytest.mark.parametrize("build", CASES)
def test_reference_counts_of_arguments(build, work):
    func, args, extra = built(build, work)
    call_quietly(func, args)  # what a first call caches or stores is in place
    watched = reached_objects(func, args) + extra
    gc.collect()
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(10):
        call_quietly(func, args)
    gc.collect()
    after = [sys.getrefcount(obj) for obj in watched]
    changed = [(repr(obj)[:60], b, a) for obj, b, a in zip(watched, before, after) if a != b]
    assert not changed


# --- the import -------------------------------------------------------------------------------

IMPORT_CYCLES = textwrap.dedent("""
    import builtins, gc, importlib.util, sys

    def growth(cycle, rounds=1000):
        # The import system's own caches settle over the first few hundred imports.
        for _ in range(1000):
            cycle()
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(rounds):
            cycle()
        gc.collect()
        return sys.getallocatedblocks() - before

    class FailingSpec:
        # Everything the loader reads, but its parent cannot be read.
        def __init__(self, spec):
            self.name, self.origin, self.loader = spec.name, spec.origin, spec.loader

        @property
        def parent(self):
            raise ValueError("no parent")

    spec = importlib.util.find_spec("kelvora.Tessivane")

    def failing_create():
        try:
            spec.loader.create_module(FailingSpec(spec))
        except ValueError:
            pass
        else:
            raise AssertionError("the create step did not fail")

    def failing_exec(name):
        def cycle():
            saved = getattr(builtins, name)
            delattr(builtins, name)
            try:
                import kelvora.Tessivane
            except NameError:
                pass
            else:
                raise AssertionError("the import did not fail")
            finally:
                setattr(builtins, name, saved)
        return cycle

    def reimport():
        del sys.modules["kelvora.Tessivane"]
        import kelvora.Tessivane

    case = sys.argv[1]
    if case == "reimport":
        import kelvora.Tessivane
        print(growth(reimport))
    elif case == "create fails":
        print(growth(failing_create))
    else:
        print(growth(failing_exec(case.split()[-1])))
        import kelvora.Tessivane  # and then the import succeeds
        assert kelvora.Tessivane.Tessivane().removesapce("a  b") == "a b"
""")


@pytest.mark.parametrize("case", ["reimport", "create fails", "exec fails without open",
                                  "exec fails without vars"])
def test_import_paths_do_not_leak(case):
    proc = subprocess.run([sys.executable, "-c", IMPORT_CYCLES, case], capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    growth = int(proc.stdout)
    # A block kept per import would show as 1000.
    assert growth < 50, f"allocated blocks grew by {growth} over 1000 imports"
