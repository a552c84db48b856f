"""References: no path of any method or of the import leaks memory, and every argument (and
every object reached through one) keeps its reference count across calls."""
import gc
import itertools
import subprocess
import sys
import textwrap

import pytest

from kelvora.Tessivane import Tessivane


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


@pytest.mark.parametrize("build", CASES)
def test_no_leak(build, work, no_leak):
    func, args, extra = built(build, work)
    no_leak(func, *args)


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
