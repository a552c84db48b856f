import builtins
import itertools
import locale
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from kelvora.Tessivane import Tessivane
from support import last_entry

WORKED = b"id int\nname \t string\nage\tint extra\n"
WORKED_CLASS = (
    b"class User:\n"
    b"\tdef __init__(self):\n"
    b"\t\tself.id=None\n"
    b"\t\tself.name=None\n"
    b"\t\tself.age=None\n"
    b"\tdef setid(self,id):\n"
    b"\t\tself.id=id\n"
    b"\tdef getid(self):\n"
    b"\t\treturn self.id\n"
    b"\tdef setname(self,name):\n"
    b"\t\tself.name=name\n"
    b"\tdef getname(self):\n"
    b"\t\treturn self.name\n"
    b"\tdef setage(self,age):\n"
    b"\t\tself.age=age\n"
    b"\tdef getage(self):\n"
    b"\t\treturn self.age\n"
)
WORKED_MAPS = [("id", "int"), ("name", "string"), ("age", "int")]

ENCODING = locale.getpreferredencoding(False)
utf8_only = pytest.mark.skipif(ENCODING.lower().replace("-", "") != "utf8",
                               reason="needs UTF-8 as the default encoding")
linux_only = pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc/self/fd")


def header(name="User"):
    return f"class {name}:\n\tdef __init__(self):\n"


def attribute_lines(*names):
    return "".join(f"\t\tself.{n}=None\n" for n in names)


def accessor_lines(*names):
    return "".join(f"\tdef set{n}(self,{n}):\n\t\tself.{n}={n}\n"
                   f"\tdef get{n}(self):\n\t\treturn self.{n}\n" for n in names)


def class_text(name, *names):
    return (header(name) + attribute_lines(*names) + accessor_lines(*names)).encode()


def open_fds():
    return len(os.listdir("/proc/self/fd")) if os.path.isdir("/proc/self/fd") else 0


class Files:
    """A definition file, an output dir holding an earlier class file, and the call."""

    OLD = b"old class file\n"

    def __init__(self, root):
        self.root = root
        self.definition = root / "def.txt"
        self.out = root / "out"
        self.out.mkdir()
        self.target = self.out / "User.py"
        self.target.write_bytes(self.OLD)

    def write(self, content):
        self.definition.write_bytes(content)
        return self

    def run(self, t=None, filename=None, objecname="User", dir=None):
        t = Tessivane() if t is None else t
        before = open_fds()
        result = t.generalPy(str(self.definition) if filename is None else filename,
                             objecname, str(self.out) if dir is None else dir)
        assert open_fds() == before
        assert result is None
        return t


@pytest.fixture
def files(tmp_path):
    return Files(tmp_path)


def items(t):
    assert type(t.keysmaps) is dict
    return list(t.keysmaps.items())


def test_worked_example(files):
    t = files.write(WORKED).run()
    assert files.target.read_bytes() == WORKED_CLASS
    assert t.classname == "User"
    assert items(t) == WORKED_MAPS
    assert files.definition.read_bytes() == WORKED


def test_generated_class_compiles_and_works(files):
    files.write(b"title string\ncount int\n").run(objecname="Book")
    source = (files.out / "Book.py").read_text()
    namespace = {}
    exec(compile(source, str(files.out / "Book.py"), "exec"), namespace)
    book = namespace["Book"]()
    assert (book.title, book.count) == (None, None)
    book.settitle("Dune")
    book.setcount(3)
    assert (book.gettitle(), book.getcount()) == ("Dune", 3)
    assert vars(book) == {"title": "Dune", "count": 3}


def test_generated_class_imports_from_its_dir(files, monkeypatch):
    files.write(WORKED).run(objecname="Person")
    monkeypatch.syspath_prepend(str(files.out))
    import Person

    try:
        p = Person.Person()
        p.setname("Ann")
        assert p.getname() == "Ann" and p.getid() is None
    finally:
        del sys.modules["Person"]


# What a failure leaves: the class file, `classname` as stored in the instance dict,
# `keysmaps`. EARLIER: the dict that the instance held before the call.
UNTOUCHED = object()
ABSENT = object()
EARLIER = object()


class Refusing(Tessivane):
    refuse = None

    def __setattr__(self, name, value):
        if name == self.refuse:
            raise PermissionError(name)
        super().__setattr__(name, value)


class Unreadable(Tessivane):
    """Stores classname, but cannot read it back."""

    @property
    def classname(self):
        raise LookupError("classname")

    @classname.setter
    def classname(self, value):
        self.__dict__["classname"] = value


class TextOnce:
    """Gives its text at the first conversion only."""

    def __init__(self, text):
        self.text = text
        self.used = False

    def __str__(self):
        if self.used:
            raise ValueError("second conversion")
        self.used = True
        return self.text

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        return other == self.text


class Unprintable(TextOnce):
    def __str__(self):
        raise ValueError("no text")


class NoText:
    def __str__(self):
        raise ValueError("no text")


class OverridingWord(Tessivane):
    """Its removesapce gives `replacement(word)` in place of the word `word`."""

    def __init__(self, word, replacement):
        super().__init__()
        self.word, self.replacement = word, replacement

    def removesapce(self, i):
        if i == self.word:
            return self.replacement(i)
        return super().removesapce(i)


def override_word(word, replacement):
    return OverridingWord(word, replacement)


class RaisingAt(Tessivane):
    """Its removesapce raises `error` for a line that starts with `prefix`."""

    def __init__(self, prefix, error):
        super().__init__()
        self.prefix, self.error = prefix, error

    def removesapce(self, i):
        if i.startswith(self.prefix):
            raise self.error
        return super().removesapce(i)


def raising_at(prefix, error):
    return RaisingAt(prefix, error)


def refusing(name):
    t = Refusing()
    t.refuse = name
    return t


def case(id, make=Tessivane, content=WORKED, written=UNTOUCHED, classname="User",
         keysmaps=EARLIER, target=None, marks=(), **args):
    """One failure: the instance, the call's arguments (each made from the Files), and what
    stays after it. `target` names the class file when the call aims elsewhere."""
    return pytest.param(make, args, content, written, classname, keysmaps, target,
                        id=id, marks=marks)


def stopped_at(*names):
    return (header() + attribute_lines(*names)).encode()


FAILURES = [
    case("2 classname refused", make=lambda: refusing("classname"), classname=0),
    case("3 filename two-item tuple", filename=lambda f: ("a", "b")),
    case("4 definition file missing", filename=lambda f: str(f.root / "missing.txt")),
    case("4 definition file a dir", filename=lambda f: str(f.root)),
    case("5 classname unreadable", make=Unreadable),
    case("6 dir without text", dir=lambda f: NoText()),
    case("7 dir missing", dir=lambda f: str(f.root / "missing"),
         target=lambda f: f.root / "missing", written=ABSENT),
    case("7 dir a file", dir=lambda f: str(f.definition),
         target=lambda f: f.definition.with_name("def.txt") / "User.py", written=ABSENT),
    case("class file is the definition file", filename=lambda f: str(f.target)),
    case("8 header fails", objecname=lambda f: TextOnce("User"), written=b"",
         classname=TextOnce("User")),
    case("11 keysmaps refused", make=lambda: refusing("keysmaps"), written=header().encode()),
    case("12 undecodable", content=b"id int\nname \xff string\n", written=header().encode(),
         keysmaps=[], marks=utf8_only),
    case("12 empty line", content=b"id int\n\nage int\n", written=stopped_at("id"),
         keysmaps=[("id", "int")]),
    case("12 one word", content=b"id int\nname\nage int\n", written=stopped_at("id"),
         keysmaps=[("id", "int")]),
    case("12 form feed joins words", content=b"id int\nname\fstring\nage int\n",
         written=stopped_at("id"), keysmaps=[("id", "int")]),
    case("12 final line of spaces", content=b"id int\nname string\n \t  \n",
         written=stopped_at("id", "name"), keysmaps=[("id", "int"), ("name", "string")]),
    case("12 first line empty", content=b"\nid int\n", written=stopped_at(), keysmaps=[]),
    case("12 override raises", make=lambda: raising_at("name", LookupError("override")),
         written=stopped_at("id"), keysmaps=[("id", "int")]),
    case("12 keyboard interrupt", make=lambda: raising_at("name", KeyboardInterrupt),
         written=stopped_at("id"), keysmaps=[("id", "int")]),
    case("12 system exit", make=lambda: raising_at("age", SystemExit(3)),
         written=stopped_at("id", "name"), keysmaps=[("id", "int"), ("name", "string")]),
    case("12 attribute line after keysmaps item",
         make=lambda: override_word("name", Unprintable),
         written=stopped_at("id"), keysmaps=[("id", "int"), ("name", "string")]),
    case("13 setter fails", make=lambda: override_word("name", TextOnce),
         written=stopped_at("id", "name", "age") + accessor_lines("id").encode(),
         keysmaps=WORKED_MAPS),
]


def run_case(files, make, args, content):
    """The call of one failure case, with an earlier dict in keysmaps; (instance, earlier)."""
    files.write(content)
    t = make()
    earlier = {"earlier": "call"}
    object.__setattr__(t, "keysmaps", earlier)
    made = {name: value(files) for name, value in args.items()}
    files.run(t, **made)
    return t, earlier


@pytest.mark.parametrize("make, args, content, written, classname, keysmaps, target", FAILURES)
def test_failure_stops_the_work_without_a_report(files, make, args, content, written,
                                                 classname, keysmaps, target):
    t, earlier = run_case(files, make, args, content)

    if written is UNTOUCHED:
        assert files.target.read_bytes() == Files.OLD
    elif written is ABSENT:
        assert not target(files).exists()
        assert files.target.read_bytes() == Files.OLD
    else:
        assert files.target.read_bytes() == written
    assert vars(t)["classname"] == classname
    if keysmaps is EARLIER:
        assert t.keysmaps is earlier and earlier == {"earlier": "call"}
    else:
        assert items(t) == keysmaps
    assert files.definition.read_bytes() == content
    assert sys.exception() is None


@linux_only
@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_close_failure_keeps_the_complete_state(files):
    # Writes are buffered; the full device refuses them when the class file is closed.
    files.target.unlink()
    files.target.symlink_to("/dev/full")
    t = files.write(WORKED).run()
    assert t.classname == "User"
    assert items(t) == WORKED_MAPS


@pytest.mark.parametrize("link", ["symlink", "hardlink", "same path"])
def test_class_file_naming_the_definition_file_leaves_it_untouched(tmp_path, link):
    definition = tmp_path / "defs.txt"
    definition.write_bytes(WORKED)
    if link == "symlink":
        (tmp_path / "User.py").symlink_to(definition)
    elif link == "hardlink":
        os.link(definition, tmp_path / "User.py")
    else:
        definition = definition.rename(tmp_path / "User.py")
    t = Tessivane()
    t.keysmaps = earlier = {}
    before = open_fds()
    assert t.generalPy(str(definition), "User", str(tmp_path)) is None
    assert open_fds() == before
    assert (tmp_path / "User.py").read_bytes() == WORKED
    assert definition.read_bytes() == WORKED
    assert t.classname == "User"
    assert t.keysmaps is earlier and earlier == {}


def test_copy_of_the_definition_file_is_another_file(tmp_path):
    definition = tmp_path / "defs.txt"
    definition.write_bytes(WORKED)
    (tmp_path / "User.py").write_bytes(WORKED)
    t = Tessivane()
    t.generalPy(str(definition), "User", str(tmp_path))
    assert (tmp_path / "User.py").read_bytes() == WORKED_CLASS


def zero_inodes(monkeypatch, devices):
    """os.stat and os.fstat as on a file system that reports no inode numbers, and devices
    that are 0 or say nothing either (another number at each call)."""
    numbers = itertools.count(1)
    for name in ("stat", "fstat"):
        real = getattr(os, name)

        def unknown(*args, real=real, **kwargs):
            found = real(*args, **kwargs)
            device = 0 if devices == "zero" else next(numbers)
            return type("Stat", (), {"st_dev": device, "st_ino": 0, "st_mode": found.st_mode})()

        monkeypatch.setattr(os, name, unknown)


@pytest.mark.parametrize("devices", ["zero", "varying"])
@pytest.mark.parametrize("layout, kept", [
    ("other file", False),
    ("same path", True),
    ("same path spelled another way", True),
    ("symlink", True),
])
def test_unknown_inodes_compare_resolved_paths(tmp_path, monkeypatch, layout, kept, devices):
    definition = tmp_path / ("defs.txt" if layout in ("other file", "symlink") else "User.py")
    definition.write_bytes(WORKED)
    target = tmp_path / "User.py"
    if layout == "other file":
        target.write_bytes(Files.OLD)
    elif layout == "symlink":
        target.symlink_to(definition)
    dir = f"{tmp_path}/../{tmp_path.name}" if layout.endswith("another way") else str(tmp_path)
    zero_inodes(monkeypatch, devices)
    t = Tessivane()
    t.keysmaps = earlier = {}
    t.generalPy(str(definition), "User", dir)
    monkeypatch.undo()
    assert definition.read_bytes() == WORKED
    assert target.read_bytes() == (WORKED if kept else WORKED_CLASS)
    assert t.classname == "User"
    assert (t.keysmaps is earlier) == kept


def raising(error):
    def stat(*args, **kwargs):
        raise error
    return stat


@pytest.mark.parametrize("name, replacement, kept", [
    ("stat", raising(PermissionError("stat")), True),
    ("stat", lambda *args, **kwargs: object(), True),    # a result without the fields
    ("fstat", raising(ValueError("fstat")), True),
    ("fstat", None, True),                               # os without fstat
    ("stat", raising(FileNotFoundError("no such file")), False),
    ("stat", raising(NotADirectoryError("not a dir")), False),
])
def test_a_failing_same_file_check_stops_before_the_class_file(files, monkeypatch, name,
                                                              replacement, kept):
    files.write(WORKED)
    real = getattr(os, name)

    def replaced(path, *args, **kwargs):
        # Only the check's own calls, on the class file or the definition file's descriptor.
        if path == str(files.target) or isinstance(path, int):
            return replacement(path, *args, **kwargs)
        return real(path, *args, **kwargs)

    if replacement is None:
        monkeypatch.delattr(os, name)
    else:
        monkeypatch.setattr(os, name, replaced)
    t = Tessivane()
    t.keysmaps = earlier = {}
    files.run(t)
    monkeypatch.undo()
    assert files.target.read_bytes() == (Files.OLD if kept else WORKED_CLASS)
    assert files.definition.read_bytes() == WORKED
    assert t.classname == "User"
    assert (t.keysmaps is earlier) == kept


IN_MEMORY_OPEN = textwrap.dedent('''
    import builtins, io, json, os, sys, tempfile

    real_open = builtins.open


    def in_memory_open(path, mode="r"):
        # The definition file read into memory: a file object without a descriptor.
        if mode == "r":
            with real_open(path) as f:
                return io.StringIO(f.read())
        return real_open(path, mode)


    builtins.open = in_memory_open
    from kelvora.Tessivane import Tessivane
    builtins.open = real_open

    root = tempfile.mkdtemp()
    results = {}
    for case, definition in [("same file", "User.py"), ("other file", "defs.txt")]:
        path = os.path.join(root, definition)
        with real_open(path, "w") as f:
            f.write("id int\\n")
        t = Tessivane()
        t.generalPy(path, "User", root)
        with real_open(os.path.join(root, "User.py")) as f:
            results[case] = [f.read(), type(t.keysmaps).__name__]
    print(json.dumps(results))
''')


def test_definition_file_without_descriptor_is_known_by_its_name():
    done = subprocess.run([sys.executable, "-c", IN_MEMORY_OPEN], capture_output=True, text=True)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    import json

    assert json.loads(done.stdout) == {
        "same file": ["id int\n", "int"],
        "other file": [class_text("User", "id").decode(), "dict"],
    }


@pytest.mark.parametrize("content, written, maps", [
    (b"", class_text("User"), []),
    (b"id int", class_text("User", "id"), [("id", "int")]),
    (b"id int\r\nname string\rage int\n", class_text("User", "id", "name", "age"),
     [("id", "int"), ("name", "string"), ("age", "int")]),
    (b" \t id \t\t int  more words\t\n", class_text("User", "id"), [("id", "int")]),
    (b"Id INT\nName Str(5)\n", class_text("User", "Id", "Name"), [("Id", "INT"), ("Name", "Str(5)")]),
    (b"id int\nid string\n", class_text("User", "id", "id"), [("id", "string")]),
    (b"b int\na str\n", class_text("User", "b", "a"), [("b", "int"), ("a", "str")]),
])
def test_definition_lines(files, content, written, maps):
    t = files.write(content).run()
    assert files.target.read_bytes() == written
    assert items(t) == maps


def test_existing_class_file_is_emptied_when_the_first_line_stops(files):
    files.write(b"alone\nid int\n").run()
    assert files.target.read_bytes() == header().encode()


@utf8_only
def test_undecodable_last_line_gives_no_attribute(files):
    t = files.write(b"id int\nname string\nage \xc3\x28int\n").run()
    assert files.target.read_bytes() == header().encode()
    assert t.keysmaps == {}


@utf8_only
def test_byte_order_mark_stays_in_the_first_name(files):
    t = files.write(b"\xef\xbb\xbfid int\n").run()
    assert files.target.read_bytes() == class_text("User", "\ufeffid")
    assert items(t) == [("\ufeffid", "int")]


@pytest.mark.parametrize("filename, named", [
    (5, "5"),
    (b"defs", "b'defs'"),
    (("defs.txt",), "defs.txt"),
    (pathlib.PurePosixPath("sub/defs.txt"), "sub/defs.txt"),
])
def test_filename_by_its_text(tmp_path, monkeypatch, filename, named):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    (tmp_path / named).write_bytes(b"id int\n")
    before = open_fds()
    Tessivane().generalPy(filename, "User", ".")
    assert open_fds() == before
    assert (tmp_path / "User.py").read_bytes() == class_text("User", "id")


def test_integer_filename_is_no_descriptor(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    t = Tessivane()
    t.generalPy(0, "User", ".")   # no file named 0
    assert not (tmp_path / "User.py").exists()
    assert t.classname == "User"


@pytest.mark.parametrize("dir, objecname, path, first", [
    (lambda root: "", lambda root: str(root)[1:] + "/User", lambda root: root / "User.py",
     lambda root: f"class {str(root)[1:]}/User:\n"),
    (lambda root: str(root) + "/", lambda root: "User", lambda root: root / "User.py",
     lambda root: "class User:\n"),
    (lambda root: root, lambda root: 5, lambda root: root / "5.py", lambda root: "class 5:\n"),
    (lambda root: root, lambda root: ("T",), lambda root: root / "('T',).py",
     lambda root: "class T:\n"),
])
def test_class_file_path_and_name(tmp_path, dir, objecname, path, first):
    definition = tmp_path / "defs.txt"
    definition.write_bytes(b"id int\n")
    name = objecname(tmp_path)
    t = Tessivane()
    t.generalPy(str(definition), name, dir(tmp_path))
    text = path(tmp_path).read_text()
    assert text == (first(tmp_path) + "\tdef __init__(self):\n" + attribute_lines("id")
                    + accessor_lines("id"))
    assert t.classname is name
    assert t.keysmaps == {"id": "int"}


def test_two_item_tuple_classname_fills_the_path_but_not_the_header(files):
    # In the path the tuple is one of two fills; in the header it is the fills themselves.
    t = files.write(WORKED).run(objecname=("User", "x"))
    assert (files.out / "('User', 'x').py").read_bytes() == b""
    assert files.target.read_bytes() == Files.OLD
    assert t.classname == ("User", "x")
    assert t.keysmaps == 0


class Reflecting(str):
    """A name whose reflected "%" answers for the text."""

    def __rmod__(self, format):
        return "# " + format.replace("%s", "<" + str.__str__(self) + ">")


def test_str_subclass_fill_goes_through_its_reflected_operator(files):
    # One fill is the operand itself, so a str subclass answers through its reflected "%";
    # two fills go in a tuple, which formats them as text.
    class Overriding(Tessivane):
        def removesapce(self, i):
            result = super().removesapce(i)
            return Reflecting(result) if result == "id" else result

    files.write(b"id int\n").run(Overriding(), objecname=Reflecting("User"))
    assert files.target.read_text() == (
        "# class <User>:\n"
        "\tdef __init__(self):\n"
        "# \t\tself.<id>=None\n"
        "\tdef setid(self,id):\n"
        "\t\tself.id=id\n"
        "# \tdef get<id>(self):\n"
        "# \t\treturn self.<id>\n")


def test_override_of_removesapce_runs_three_times_per_line(files):
    calls = []

    class Upper(Tessivane):
        def removesapce(self, i):
            calls.append(i)
            return super().removesapce(i).upper()

    t = files.write(b"id int\nname \t string\n").run(Upper())
    assert calls == ["id int", "ID", "INT", "name \t string", "NAME", "STRING"]
    assert files.target.read_bytes() == class_text("User", "ID", "NAME")
    assert items(t) == [("ID", "INT"), ("NAME", "STRING")]


def test_removesapce_is_looked_up_at_each_use(files):
    t = Tessivane()
    seen = []

    def first(i):
        seen.append(("first", i))
        t.removesapce = second
        return "a b"

    def second(i):
        seen.append(("second", i))
        return i * 2

    t.removesapce = first
    files.write(b"x y\n").run(t)
    assert seen == [("first", "x y"), ("second", "a"), ("second", "b")]
    assert files.target.read_bytes() == class_text("User", "aa")
    assert items(t) == [("aa", "bb")]


class Hostile:
    """What an overriding removesapce may hand back for a line."""

    def __init__(self, strip=None, split=None):
        self._strip, self._split = strip, split

    def strip(self):
        if isinstance(self._strip, BaseException):
            raise self._strip
        return self._strip if self._strip is not None else self

    def split(self, sep):
        assert sep == " "
        if isinstance(self._split, BaseException):
            raise self._split
        return self._split


def hostile_line(**behaviour):
    class Overriding(Tessivane):
        def removesapce(self, i):
            if i == "b c":
                return Hostile(**behaviour)
            return super().removesapce(i)

    return Overriding()


@pytest.mark.parametrize("behaviour, names, maps", [
    (dict(strip=ValueError("strip")), ["a"], [("a", "x")]),
    (dict(strip=5), ["a"], [("a", "x")]),
    (dict(split=ValueError("split")), ["a"], [("a", "x")]),
    (dict(split=None), ["a"], [("a", "x")]),
    (dict(split=["only"]), ["a"], [("a", "x")]),
    (dict(split=("b", "c", "d")), ["a", "b"], [("a", "x"), ("b", "c")]),
    (dict(split={0: "k", 1: "v"}), ["a", "k"], [("a", "x"), ("k", "v")]),
    (dict(split="bc"), ["a", "b"], [("a", "x"), ("b", "c")]),
    (dict(split=[["b"], {"c"}]), ["a", "['b']"], [("a", "x"), ("['b']", "{'c'}")]),
])
def test_hostile_line_objects(files, behaviour, names, maps):
    t = files.write(b"a x\nb c\n").run(hostile_line(**behaviour))
    if len(names) == 2:
        assert files.target.read_bytes() == class_text("User", *names)
    else:
        assert files.target.read_bytes() == (header() + attribute_lines(*names)).encode()
    assert items(t) == maps


class Keeping(Tessivane):
    """Its removesapce gives back what it is given, so lines reach the split as they stand."""

    def removesapce(self, i):
        return i


class KeptText(str):
    pass


class KeepingAsSubclass(Tessivane):
    """Its removesapce gives a str subclass, whose own strip and split take the line apart."""

    def removesapce(self, i):
        return KeptText(i)


@pytest.mark.parametrize("make", [Keeping, KeepingAsSubclass], ids=["exact str", "str subclass"])
@pytest.mark.parametrize("line", [
    pytest.param(line, marks=() if line.isascii() else utf8_only) for line in [
        "a b", "a  b", " a   b ", "a b c d", "a \tb", "a\tb c", "a\u3000b c", "a b\u2028",
        "\xe9 \xfc", "\u0101 b", "\U0001d51e \U0001d51f", "a \u0101", "alone", " x ", "a ",
    ]
])
def test_line_words_are_those_of_strip_and_split(files, make, line):
    t = files.write((line + "\n").encode(ENCODING)).run(make())
    words = line.strip().split(" ")
    with open(files.target, encoding=ENCODING, newline="") as f:
        written = f.read()
    if len(words) < 2:
        assert (written, items(t)) == (header(), [])
    else:
        assert (written, items(t)) == (header() + attribute_lines(words[0]) + accessor_lines(words[0]),
                                       [(words[0], words[1])])


def test_kept_open_is_used_not_the_builtin(files, monkeypatch):
    def refused(*args, **kwargs):
        raise AssertionError("builtins.open looked up again")

    monkeypatch.setattr(builtins, "open", refused)
    files.write(WORKED).run()
    monkeypatch.undo()
    assert files.target.read_bytes() == WORKED_CLASS


def test_two_calls_on_one_instance(files, tmp_path):
    t = files.write(WORKED).run()
    first = t.keysmaps
    other = tmp_path / "other.txt"
    other.write_bytes(b"x str\n")
    files.run(t, filename=str(other), objecname="Other")
    assert t.classname == "Other"
    assert t.keysmaps is not first and items(t) == [("x", "str")]
    assert first == dict(WORKED_MAPS)
    assert (files.out / "Other.py").read_bytes() == class_text("Other", "x")
    assert files.target.read_bytes() == WORKED_CLASS


@pytest.mark.parametrize("content", [WORKED, b"id int\n\n"], ids=["success", "failure"])
def test_caller_handled_exception_stays(files, content):
    files.write(content)
    try:
        raise KeyError("outer")
    except KeyError as outer:
        files.run()
        assert sys.exception() is outer
    assert sys.exception() is None


def test_caller_handled_exception_stays_after_a_discarded_interrupt(files):
    files.write(WORKED)
    try:
        raise KeyError("outer")
    except KeyError as outer:
        files.run(raising_at("name", KeyboardInterrupt))
        assert sys.exception() is outer
        assert sys.exc_info()[0] is KeyError


def test_discarded_failure_pins_no_exception_on_a_generator(files):
    files.write(b"id int\n\n")

    def gen():
        yield files.run()
        yield sys.exception()

    g = gen()
    try:
        raise KeyError("outer")
    except KeyError:
        next(g)
    assert next(g) is None


def test_argument_errors_are_raised_by_the_entry():
    with pytest.raises(TypeError) as excinfo:
        Tessivane().generalPy("a", "b")
    assert str(excinfo.value) == "generalPy() takes exactly 4 positional arguments (3 given)"
    assert last_entry(excinfo) == ("kelvora.Tessivane.Tessivane.generalPy", "Tessivane.py", 15)


def test_arguments_by_keyword(files):
    files.write(WORKED)
    Tessivane().generalPy(dir=str(files.out), objecname="User", filename=str(files.definition))
    assert files.target.read_bytes() == WORKED_CLASS


KEPT_OPEN = textwrap.dedent('''
    import builtins, json

    log = []
    real_open = builtins.open


    class FakeFile:
        """Logs every public attribute looked up on it, and what is written."""

        def __init__(self, role, lines):
            self._role, self._lines = role, lines

        def __getattribute__(self, name):
            if not name.startswith("_"):
                log.append([object.__getattribute__(self, "_role"), name])
            return object.__getattribute__(self, name)

        def readlines(self):
            lines = self._lines
            if isinstance(lines, BaseException):
                raise lines
            return lines

        def write(self, text):
            log.append(["text", text])

        def close(self):
            pass


    SCENARIOS = {}


    def fake_open(*args):
        log.append(["open", *args])
        return FakeFile("fa" if len(args) == 1 else "fb", SCENARIOS.get(args[0]))


    builtins.open = fake_open
    from kelvora.Tessivane import Tessivane
    builtins.open = real_open


    class Growing(Tessivane):
        """Adds a line to the list being walked while it handles the first one."""

        def removesapce(self, i):
            if i == "id int":
                SCENARIOS["growing"].append("late int\\n")
            return super().removesapce(i)


    class OwnIter(list):
        def __iter__(self):
            return iter(["own str\\n"])


    class Failing:
        def __init__(self):
            self.given = 0

        def __iter__(self):
            return self

        def __next__(self):
            self.given += 1
            if self.given == 1:
                return "id int\\n"
            raise ValueError("mid walk")


    class Stopping(Failing):
        def __next__(self):
            self.given += 1
            if self.given == 1:
                return "id int\\n"
            raise StopIteration("done")


    SCENARIOS.update({
        "list": ["id int\\n", "age str\\n"],
        "growing": ["id int\\n"],
        "tuple": ("id int\\n",),
        "own iter": OwnIter(["id int\\n"]),
        "generator": (line for line in ["id int\\n"]),
        "failing iterator": Failing(),
        "stopping iterator": Stopping(),
        "not iterable": 5,
        "readlines raises": LookupError("readlines"),
        "int items": [5],
        "bytes items": [b"id int\\n"],
    })
    results = {}
    for name in list(SCENARIOS):
        del log[:]
        t = Growing() if name == "growing" else Tessivane()
        assert t.generalPy(name, "User", "out") is None
        results[name] = {"log": list(log), "keysmaps": list(t.keysmaps.items())}
    print(json.dumps(results))
''')


@pytest.fixture(scope="module")
def kept_open_results():
    done = subprocess.run([sys.executable, "-c", KEPT_OPEN], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    import json

    return json.loads(done.stdout)


def writes(*texts):
    return [entry for text in texts for entry in (["fb", "write"], ["text", text])]


def logged(name, names, ended=True, closed=True):
    attributes = [f"\t\tself.{n}=None\n" for n in names]
    accessors = ([f"\tdef set{n}(self,{n}):\n", f"\t\tself.{n}={n}\n", f"\tdef get{n}(self):\n",
                  f"\t\treturn self.{n}\n"] for n in names)
    return ([["open", name], ["fa", "fileno"], ["open", "out/User.py", "w"]]
            + writes("class User:\n", "\tdef __init__(self):\n")
            + [["fa", "readlines"]]
            + writes(*attributes)
            + (writes(*(text for group in accessors for text in group)) if ended else [])
            + ([["fa", "close"], ["fb", "close"]] if closed else []))


@pytest.mark.parametrize("scenario, names, maps, ended", [
    ("list", ["id", "age"], [["id", "int"], ["age", "str"]], True),
    ("growing", ["id", "late"], [["id", "int"], ["late", "int"]], True),
    ("tuple", ["id"], [["id", "int"]], True),
    ("own iter", ["own"], [["own", "str"]], True),
    ("generator", ["id"], [["id", "int"]], True),
    ("stopping iterator", ["id"], [["id", "int"]], True),
    ("failing iterator", ["id"], [["id", "int"]], False),
    ("not iterable", [], [], False),
    ("readlines raises", [], [], False),
    ("int items", [], [], False),
    ("bytes items", ["b'id"], [["b'id", "int'"]], True),
])
def test_lines_as_readlines_gives_them(kept_open_results, scenario, names, maps, ended):
    # The open kept at import is a fake here: both files are opened before any line is read,
    # write is looked up for every line, and the definition file is closed first.
    result = kept_open_results[scenario]
    assert result["log"] == logged(scenario, names, ended=ended, closed=ended)
    assert result["keysmaps"] == maps
