"""Hostile arguments: objects whose own methods raise, return the wrong type, return another
object at each call, or change the dictionary being walked; keys that are not str; integers
too long to turn into text; keyword names with an equality of their own.

Each example is built twice from one plan: once for a model of the method's steps written in
Python (models.py), once for the module. Both must end alike: the same result or the same
exception at the same traceback line (or, for generalPy and generalStr, the same
discarded-error state), after the same calls of the hostile parts in the same order.
"""
import functools
import os
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from kelvora.Tessivane import Tessivane
from models import (OPEN, PARAMETERS, Failed, model_generalPy, model_generalStr,
                    model_generalStrNew, model_match, model_removesapce)
from support import module_entries

ENTRY = "kelvora.Tessivane.Tessivane."
HUGE = 10 ** 5000  # more digits than the interpreter turns into text

examples = settings(max_examples=200, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow,
                                           HealthCheck.function_scoped_fixture])


class Boom(Exception):
    """Raised by a hostile part."""


class BoomBase(BaseException):
    """Raised by a hostile part; not an Exception."""


def actor(log, tag, scripts):
    """act(name) runs the next action of the script for name ("normal" once it is used up),
    logs it and raises for the raising actions."""
    calls = {}

    def act(name):
        k = calls.get(name, 0)
        calls[name] = k + 1
        script = scripts.get(name, ())
        action = script[k] if k < len(script) else "normal"
        log.append(f"{tag}.{name}#{k}:{action}")
        if action == "raise":
            raise Boom(tag, name, k)
        if action == "raise_base":
            raise BoomBase(tag, name, k)
        return action, k

    return act


def script(*actions, size=3):
    return st.lists(st.sampled_from(("normal", "raise", "raise_base") + actions), max_size=size)


def truth_raising(log, tag):
    act = actor(log, tag, {"bool": ["raise"]})
    return type("Truth", (), {"__bool__": lambda self: act("bool") and True,
                              "__repr__": lambda self: tag})()


# --- outcomes ---------------------------------------------------------------------------------


def exception_outcome(exc, entries):
    # A hostile part's exception is known by its arguments; one of the interpreter's by its
    # class and text.
    detail = exc.args if isinstance(exc, (Boom, BoomBase)) else str(exc)
    return ("raise", type(exc), detail, entries)


def result_outcome(result):
    # Types by name: a hostile class is made anew for each of the two runs.
    if type(result) is tuple:
        return ("ok", tuple((type(r).__name__, r) for r in result))
    return ("ok", type(result).__name__, result)


def module_outcome(call):
    try:
        result = call()
    except BaseException as exc:
        return exception_outcome(exc, module_entries(exc))
    return result_outcome(result)


def model_outcome(method, model):
    try:
        return result_outcome(model())
    except Failed as failed:
        return exception_outcome(failed.exc, [(ENTRY + method, "Tessivane.py", failed.line)])


# --- removesapce ------------------------------------------------------------------------------


class Compared:
    """What a hostile find returns: compared with 0 by its own >=."""


def hostile_text(log, tag, scripts, text):
    """A str subclass whose replace and find misbehave by script."""
    act = actor(log, tag, scripts)

    class HText(str):
        def replace(self, old, new):
            action, k = act("replace")
            if action == "wrong":
                return 42
            if action == "plain":
                return str.replace(self, old, new)
            return HText(str.replace(self, old, new))

        def find(self, sub):
            action, k = act("find")
            if action == "wrong":
                return None
            if action == "compared":
                return compared(log, f"{tag}.ge{k}", scripts.get("ge", ()))
            return str.find(self, sub)

        def __repr__(self):
            return f"{tag}:{str.__repr__(self)}"

    return HText(text)


def compared(log, tag, ge_script):
    act = actor(log, tag, {"ge": ge_script})

    def ge(self, other):
        action, k = act("ge")
        if action == "wrong":
            return NotImplemented
        if action == "truth":
            return truth_raising(log, f"{tag}.truth")
        return k == 0  # one more pass, then the end

    return type("Compared", (Compared,), {"__ge__": ge})()


texts = st.text(alphabet=" \t\na\u00a0", max_size=12)

removesapce_plans = st.one_of(
    st.tuples(st.just("str"), texts),
    st.tuples(st.just("substr"), texts),
    st.tuples(st.just("int"), st.integers(-10 ** 20, 10 ** 20)),
    st.tuples(st.just("huge")),
    st.tuples(st.just("bytes"), st.binary(max_size=6)),
    st.tuples(st.just("object"), script("wrong", "other", "text"),
              st.fixed_dictionaries({"replace": script("wrong", "plain"),
                                     "find": script("wrong", "compared"),
                                     "ge": script("wrong", "truth")}),
              texts),
)


class SubStr(str):
    pass


def build_removesapce_argument(plan, log):
    kind = plan[0]
    if kind == "str":
        return plan[1]
    if kind == "substr":
        return SubStr(plan[1])
    if kind == "int":
        return plan[1]
    if kind == "huge":
        return HUGE
    if kind == "bytes":
        return plan[1]
    str_script, text_scripts, text = plan[1:]
    act = actor(log, "arg", {"str": str_script})

    def to_text(self):
        action, k = act("str")
        if action == "wrong":
            return 42
        if action == "other":
            return f"o{k}  \t x"
        if action == "text":
            return hostile_text(log, "text", text_scripts, text)
        return text

    return type("Argument", (), {"__str__": to_text})()


@examples
@given(removesapce_plans)
def test_removesapce_with_hostile_argument(plan):
    model_log, module_log = [], []
    expected = model_outcome("removesapce",
                             lambda: model_removesapce(build_removesapce_argument(plan, model_log)))
    argument = build_removesapce_argument(plan, module_log)
    got = module_outcome(lambda: Tessivane().removesapce(argument))
    assert got == expected
    assert module_log == model_log


# --- values, keys and attribute dictionaries ------------------------------------------------

OTHERS = [None, 7, "s", 0.5, True]


def hostile_value(log, tag, scripts, int_via, target, name="Hostile"):
    """A value whose ==, text and integer conversion misbehave by script; "mutate" adds an
    attribute to the dictionary being walked."""
    act = actor(log, tag, scripts)

    def eq(self, other):
        action, k = act("eq")
        if action == "true":
            return True
        if action == "truth":
            return truth_raising(log, f"{tag}.truth")
        if action == "two":
            return 2
        if action == "mutate":
            target[f"added{k}"] = k
        return False

    def to_text(self):
        action, k = act("str")
        if action == "wrong":
            return 42
        if action == "other":
            return f"o{k}"
        if action == "quote":
            return 'q"u,o'
        if action == "numeral":
            return "-12.5e3"
        if action == "substr":
            return SubStr("12")
        if action == "mutate":
            target[f"added{k}"] = k
        return "val"

    namespace = {"__eq__": eq, "__str__": to_text, "__hash__": None,
                 "__repr__": lambda self: tag}
    if int_via in ("int", "index"):
        def convert(self):
            action, k = act(int_via)
            if action == "wrong":
                return "5"
            if action == "huge":
                return HUGE
            return 5 + k

        namespace[f"__{int_via}__"] = convert
    return type(name, (), namespace)()


value_plans = st.one_of(
    *[st.tuples(st.just("plain"), st.one_of(
        st.integers(-10 ** 6, 10 ** 6), st.sampled_from([0.5, None, True]),
        st.text(alphabet='ab"1,.eE+- TtRrUuFfAaLlSs', max_size=6)))] * 2,
    # Texts at the edges of a numeral and of True and False.
    *[st.tuples(st.just("plain"), st.sampled_from([
        "12", " 12", "12 ", "-1e5", "+.5", "1.", ".", "1e", "0x1A", "1_000", "\u0661\u0662",
        "True", "fAlSe", "true ", "1,2", "", '"']))] * 2,
    st.tuples(st.just("plain"), st.one_of(
        st.integers(-10 ** 6, 10 ** 6), st.sampled_from([0.5, -2.5, 12.9, float("nan"),
                                                          float("inf"), True, False, None]),
        st.text(alphabet='ab"1,.eE+- TtRrUuFfAaLlSs', max_size=6), st.binary(max_size=3))),
    st.tuples(st.just("huge")),
    st.tuples(st.just("substr"), st.text(alphabet='a"1', max_size=3)),
    st.tuples(st.just("hostile"),
              st.fixed_dictionaries({
                  "eq": script("true", "truth", "two", "mutate"),
                  "str": script("wrong", "other", "quote", "numeral", "substr", "mutate"),
                  "int": script("wrong", "huge"), "index": script("wrong", "huge")}),
              st.sampled_from(["int", "index", "none"]),
              st.sampled_from(["Hostile", "int", "str"])),
)

# Weighted by repeating: most keys are plain names.
key_plans = st.one_of(
    *[st.text(alphabet='ab",', min_size=1, max_size=3)] * 16,
    st.text(alphabet='",', max_size=2),
    st.tuples(st.just("substr"), st.text(alphabet='ab"', max_size=2)),
    st.tuples(st.just("nonstr"), st.sampled_from([1, 2.5, (1, 2)])),
)


def build_key(plan):
    if isinstance(plan, str):
        return plan
    if plan[0] == "substr":
        return SubStr(plan[1])
    return plan[1]


def build_value(plan, log, tag, target):
    kind = plan[0]
    if kind == "plain":
        return plan[1]
    if kind == "huge":
        return HUGE
    if kind == "substr":
        return SubStr(plan[1])
    return hostile_value(log, tag, plan[1], plan[2], target, plan[3])


def fill(data, pairs, log):
    for index, (key_plan, value_plan) in enumerate(pairs):
        data[build_key(key_plan)] = build_value(value_plan, log, f"v{index}", data)


def shaped(action, items, view, log, tag):
    """What a hostile keys() or items() returns."""
    if action == "wrong":
        return 42
    if action == "tuple":
        return tuple(items)
    if action == "live":
        return iter(view())
    if action == "gen_raise":
        def generate():
            yield from items[:1]
            raise Boom(tag, "gen", 0)

        return generate()
    if action == "badpair":
        return items[:1] + [("k",)] + items[1:]
    if action == "strpair":
        return items + ["kv"]
    return list(items)


def hostile_mapping(log, tag, scripts, data):
    act = actor(log, tag, scripts)

    class Mapping:
        def items(self):
            action, k = act("items")
            return shaped(action, list(data.items()), data.items, log, tag)

        def keys(self):
            action, k = act("keys")
            return shaped(action, list(data), data.keys, log, tag)

        def __getitem__(self, key):
            action, k = act("getitem")
            if action == "missing":
                raise KeyError(key)
            if action == "other":
                return OTHERS[k % len(OTHERS)]
            return data[key]

        def __repr__(self):
            return tag

    return Mapping()


class Plain:
    pass


pair_lists = st.lists(st.tuples(key_plans, value_plans), max_size=5)
walk_actions = ("wrong", "tuple", "live", "gen_raise", "badpair", "strpair")

plain_ss_plans = st.tuples(st.just("plain"), pair_lists)
ss_plans = st.one_of(
    *[plain_ss_plans] * 3,
    st.tuples(st.just("mapping"), pair_lists,
              st.fixed_dictionaries({"items": script(*walk_actions, size=2),
                                     "keys": script(*walk_actions, size=2),
                                     "getitem": script("missing", "other", size=6)})),
    st.tuples(st.just("nodict"), st.sampled_from([5, "text", None])),
)


def build_ss(plan, log):
    kind = plan[0]
    if kind == "nodict":
        return plan[1]
    if kind == "plain":
        ss = Plain()
        fill(ss.__dict__, plan[1], log)
        return ss
    data = {}
    fill(data, plan[1], log)
    news = hostile_mapping(log, "news", plan[2], data)
    return type("Viewed", (), {"__dict__": property(lambda self: news)})()


# --- generalStrNew ----------------------------------------------------------------------------


def same_error_kind(got, expected):
    """A non-str key fails at line 90 with TypeError; its text is the module's own."""
    if (got[0] == expected[0] == "raise" and expected[1] is TypeError
            and expected[3][0][2] == 90):
        return got[1] is TypeError and got[3] == expected[3]
    return got == expected


@examples
@given(ss_plans)
def test_generalStrNew_with_hostile_attributes(plan):
    model_log, module_log = [], []
    expected = model_outcome("generalStrNew",
                             lambda: model_generalStrNew(build_ss(plan, model_log)))
    ss = build_ss(plan, module_log)
    got = module_outcome(lambda: Tessivane().generalStrNew(ss))
    assert same_error_kind(got, expected), (got, expected)
    assert module_log == model_log


# --- generalStr -------------------------------------------------------------------------------

WORDS = ["int", "INT", "string", "String", "bool", "Bool", "numeric", "NUMERIC", "text",
         "varchar"]
declared_plans = st.one_of(
    st.sampled_from(WORDS),
    st.tuples(st.just("object"), script("wrong", "other", "lower"),
              st.sampled_from(WORDS), script("wrong", "other", "badeq")),
)


def build_declared(plan, log, tag):
    if isinstance(plan, str):
        return plan
    _, str_script, word, lower_script = plan
    act = actor(log, tag, {"str": str_script, "lower": lower_script})

    class Lowered(str):
        def lower(self):
            action, k = act("lower")
            if action == "wrong":
                return 42
            if action == "other":
                return WORDS[k % len(WORDS)]
            if action == "badeq":
                return type("BadEq", (), {"__eq__": lambda s, o: act("eq") and False,
                                          "__hash__": None})()
            return str.lower(self)

    def to_text(self):
        action, k = act("str")
        if action == "wrong":
            return 42
        if action == "other":
            return WORDS[k % len(WORDS)]
        if action == "lower":
            return Lowered(word)
        return word

    return type("Declared", (), {"__str__": to_text, "__repr__": lambda self: tag})()


keysmaps_plans = st.one_of(
    st.tuples(st.just("zero")),
    st.tuples(st.just("absent")),
    *[st.tuples(st.just("dict"), st.lists(declared_plans, min_size=1, max_size=5),
                st.sets(st.integers(0, 4), max_size=2))] * 4,
    st.tuples(st.just("mapping"), st.lists(declared_plans, min_size=1, max_size=5),
              script("missing", "other", size=6)),
)


def ss_keys(ss):
    try:
        return list(object.__getattribute__(ss, "__dict__"))
    except (AttributeError, TypeError):
        return []


def build_generalStr(plan, log):
    ss_plan, keysmaps_plan = plan
    ss = build_ss(ss_plan, log)
    if ss_plan[0] == "mapping":
        keys = [build_key(key) for key, value in ss_plan[1]]
    else:
        keys = ss_keys(ss)
    t = Tessivane()
    kind = keysmaps_plan[0]
    if kind == "absent":
        del t.keysmaps
    elif kind in ("dict", "mapping"):
        declared = keysmaps_plan[1]
        types = {}
        for index, key in enumerate(dict.fromkeys(keys)):
            if kind == "dict" and index in keysmaps_plan[2]:
                continue  # the name is missing from keysmaps
            types[key] = build_declared(declared[index % len(declared)], log, f"d{index}")
        t.keysmaps = types if kind == "dict" else hostile_mapping(log, "keysmaps",
                                                                  {"getitem": keysmaps_plan[2]},
                                                                  types)
    return t, ss


@examples
@given(st.tuples(ss_plans, keysmaps_plans))
def test_generalStr_with_hostile_attributes(plan):
    model_log, module_log = [], []
    expected = model_generalStr(*build_generalStr(plan, model_log))
    t, ss = build_generalStr(plan, module_log)
    try:
        raise LookupError("the caller's own")
    except LookupError as caller:
        got = t.generalStr(ss)
        assert sys.exception() is caller
    assert type(got) is tuple and [type(text) for text in got] == [str, str]
    assert got == expected
    assert module_log == model_log


# --- generalPy --------------------------------------------------------------------------------

SENTINEL = b"left from before\n"

line_words = st.sampled_from(["id", "name", "x", 'a"b', "\u00e9t\u00e9", "%s"])
line_gaps = st.sampled_from([" ", "\t", "  ", " \t ", "\x0c"])
definition_lines = st.one_of(
    st.tuples(line_words, line_gaps, line_words,
              st.sampled_from(["", " extra", "\t", "  "])).map("".join),
    st.sampled_from(["", "   ", "single"]),
)
definition_plans = st.one_of(
    st.lists(definition_lines, max_size=4),
    st.just(b"id int\n\xff\xfe\n"),
)

# Weighted by repeating: most calls get far enough to read the definition.
path_like_plans = st.one_of(
    *[st.tuples(st.just("plain"))] * 12,
    st.tuples(st.just("object"), script("wrong", "other")),
    st.tuples(st.just("rmod"), script("wrong", "other")),
    st.tuples(st.just("tuple1")),
    st.tuples(st.just("tuple2")),
)

name_plans = st.one_of(
    *[st.just("K")] * 6,
    st.sampled_from(["K", "Kx", "def", "\udc80", "", "sub/K"]),
    st.tuples(st.just("object"), script("wrong", "other")),
)

instance_plans = st.one_of(
    st.tuples(st.just("plain")),
    *[st.tuples(st.just("override"),
              script("wrong", "tuple", "surrogate", "surrogate", "surrogate", "line", size=6),
              st.fixed_dictionaries({"strip": script("wrong", size=2),
                                     "split": script("wrong", "short", size=2),
                                     "getitem": script("wrong", size=2)}))] * 2,
    st.tuples(st.just("properties"),
              st.fixed_dictionaries({"get_classname": script("other"),
                                     "set_classname": script(),
                                     "get_keysmaps": script("mapping"),
                                     "set_keysmaps": script(),
                                     "setitem": script(size=4)})),
)

generalPy_plans = st.tuples(definition_plans, path_like_plans, name_plans,
                            path_like_plans, instance_plans)


def hostile_line(log, scripts):
    act = actor(log, "line", scripts)

    class Words:
        def __init__(self, words):
            self.words = words

        def __getitem__(self, index):
            action, k = act("getitem")
            if action == "wrong":
                return 42
            return self.words[index]

    class Line:
        def strip(self):
            action, k = act("strip")
            return 42 if action == "wrong" else self

        def split(self, sep):
            action, k = act("split")
            if action == "wrong":
                return 42
            return Words(["w"] if action == "short" else ["w", "t"])

        def __repr__(self):
            return "Line"

    return Line()


def build_instance(plan, log):
    kind = plan[0]
    if kind == "plain":
        return Tessivane(), None
    if kind == "override":
        act = actor(log, "self", {"removesapce": plan[1]})

        class Overriding(Tessivane):
            def removesapce(self, i):
                action, k = act("removesapce")
                if action == "wrong":
                    return 42
                if action == "tuple":
                    return ("a", "b")
                if action == "surrogate":
                    return "\udc80" + Tessivane.removesapce(self, i)
                if action == "line":
                    return hostile_line(log, plan[2])
                return Tessivane.removesapce(self, i)

        return Overriding(), None
    scripts = plan[1]
    scripted = actor(log, "self", scripts)
    store = {"classname": 0, "keysmaps": 0}
    live = []  # the scripts run once the instance is made

    def act(name):
        return scripted(name) if live else ("normal", 0)

    def get_classname(self):
        action, k = act("get_classname")
        return f"C{k}" if action == "other" else store["classname"]

    def set_classname(self, value):
        act("set_classname")
        store["classname"] = value

    def get_keysmaps(self):
        action, k = act("get_keysmaps")
        if action == "mapping":
            return hostile_types(log, scripts["setitem"])
        return store["keysmaps"]

    def set_keysmaps(self, value):
        act("set_keysmaps")
        store["keysmaps"] = value

    Watched = type("Watched", (Tessivane,), {
        "classname": property(get_classname, set_classname),
        "keysmaps": property(get_keysmaps, set_keysmaps)})
    t = Watched()
    live.append(True)
    return t, store


def hostile_types(log, setitem_script):
    act = actor(log, "types", {"setitem": setitem_script})
    return type("Types", (), {"__setitem__": lambda self, key, value: act("setitem") and None,
                              "__repr__": lambda self: "Types"})()


def build_path_like(plan, log, tag, text):
    kind = plan[0]
    if kind == "plain":
        return text
    if kind == "tuple1":
        return (text,)
    if kind == "tuple2":
        return (text, text)
    act = actor(log, tag, {"text": plan[1]})

    def value(k, action):
        if action == "wrong":
            return None
        if action == "other":
            return f"{text}{k}"
        return text

    if kind == "object":
        def to_text(self):
            action, k = act("text")
            return value(k, action)

        return type("PathLike", (), {"__str__": to_text})()

    class Reflected(str):
        def __rmod__(self, fmt):
            action, k = act("text")
            result = value(k, action)
            return None if result is None else fmt % (result,)

    return Reflected("unused")


def build_generalPy(plan, log, work):
    definition, filename_plan, name_plan, dir_plan, instance_plan = plan
    definition_path = os.path.join(work, "def.py")
    with OPEN(definition_path, "wb") as f:
        f.write(definition if isinstance(definition, bytes)
                else "".join(line + "\n" for line in definition).encode())
    for name in ("K.py", "Kx.py"):
        with OPEN(os.path.join(work, name), "wb") as f:
            f.write(SENTINEL)
    filename = build_path_like(filename_plan, log, "filename", definition_path)
    if isinstance(name_plan, str):
        objecname = name_plan
    else:
        objecname = build_path_like(name_plan, log, "objecname", "K")
    dir = build_path_like(dir_plan, log, "dir", work)
    t, store = build_instance(instance_plan, log)
    old = {"old": "x"}
    state = store if store is not None else t.__dict__
    state["classname"], state["keysmaps"] = "old", old
    return t, store, old, (filename, objecname, dir)


def snapshot(work, t, store, old, objecname):
    files = {}
    for root, dirs, names in os.walk(work):
        for name in names:
            path = os.path.join(root, name)
            with OPEN(path, "rb") as f:
                files[os.path.relpath(path, work)] = f.read()
    state = store if store is not None else t.__dict__

    def describe(value):
        if value is objecname:
            return "objecname"
        if value is old:
            return "old"
        if type(value) is dict:
            return [(repr(k), repr(v)) for k, v in value.items()]
        return repr(value)

    return files, describe(state.get("classname")), describe(state.get("keysmaps"))


@examples
@given(plan=generalPy_plans)
def test_generalPy_with_hostile_arguments(plan, tmp_path_factory):
    model_work = str(tmp_path_factory.mktemp("model"))
    module_work = str(tmp_path_factory.mktemp("module"))
    model_log, module_log = [], []
    t, store, old, args = build_generalPy(plan, model_log, model_work)
    assert model_generalPy(t, *args) is None
    expected = snapshot(model_work, t, store, old, args[1])
    t, store, old, args = build_generalPy(plan, module_log, module_work)
    try:
        raise LookupError("the caller's own")
    except LookupError as caller:
        assert t.generalPy(*args) is None
        assert sys.exception() is caller
    got = snapshot(module_work, t, store, old, args[1])
    assert got == expected
    assert module_log == model_log


# --- argument matching ------------------------------------------------------------------------

keyword_plans = st.tuples(
    st.sampled_from(["param", "built", "substr", "unknown"]),
    st.integers(0, 3),
    script("true", "false", "truth"),
)
kinds = st.sampled_from(["param", "built", "substr"])
matching_plans = st.one_of(
    # Any keywords at all.
    st.tuples(st.sampled_from(sorted(PARAMETERS)), st.integers(0, 5),
              st.lists(keyword_plans, max_size=4)),
    # A keyword for each parameter after the positional ones, in some order, and maybe one
    # more.
    st.tuples(st.sampled_from(sorted(PARAMETERS)), st.integers(0, 4),
              st.tuples(st.lists(st.tuples(kinds, script("true", "false", "truth")),
                                 min_size=4, max_size=4),
                        st.permutations(range(4)), st.lists(keyword_plans, max_size=1))),
)


class Marker(Tessivane):
    """An argument that shows where it went: its text, its attribute, the classname set."""

    def __str__(self):
        return f"m{self.__dict__.get('index')}"


def build_matching(plan, log):
    """The method read through the class, markers as arguments, and the keyword names."""
    method, count, keyword_plan = plan
    parameters = PARAMETERS[method]
    if isinstance(keyword_plan, tuple):
        rest, order, extra = keyword_plan
        keyword_plan = [(rest[k][0], k, rest[k][1]) for k in order
                        if count <= k < len(parameters)] + extra
    markers = []

    def marker():
        m = Marker()
        index = len(markers)
        m.__dict__[f"a{index}"] = index
        m.__dict__["index"] = index
        m.keysmaps = {"classname": "int", "keysmaps": "text", "index": "text",
                      **{f"a{j}": "int" for j in range(16)}}
        markers.append(m)
        return m

    positional = [marker() for _ in range(count)]
    names, seen = [], set()
    for index, (kind, which, eq_script) in enumerate(keyword_plan):
        text = parameters[which % len(parameters)] if kind != "unknown" else f"x{which}"
        if text in seen:
            continue
        seen.add(text)
        if kind == "param":
            name = sys.intern(text)
        elif kind == "built":
            name = "".join(list(text))  # not the interned parameter name
        else:
            act = actor(log, f"name{index}", {"eq": eq_script})

            def eq(self, other, act=act):
                action, k = act("eq")
                if action == "true":
                    return True
                if action == "false":
                    return False
                if action == "truth":
                    return truth_raising(log, "truth")
                return str.__eq__(self, other)

            name = type("Name", (str,), {"__eq__": eq, "__hash__": str.__hash__})(text)
        names.append(name)
    values = [marker() for _ in names]
    return method, positional, names, values, markers


def body_outcome(method, slots, markers):
    """The body's outcome on the matched slots, through an ordinary positional call."""
    outcome = module_outcome(lambda: getattr(Tessivane, method)(*slots))
    return outcome, [(m.classname if isinstance(m.classname, int) else markers.index(
        m.classname)) for m in markers]


@examples
@given(matching_plans)
def test_argument_matching_with_hostile_keyword_names(plan):
    model_log, module_log = [], []
    method, positional, names, values, markers = build_matching(plan, model_log)
    try:
        slots = model_match(method, positional, names, values)
    except Failed as failed:
        expected = (exception_outcome(failed.exc, [(ENTRY + method, "Tessivane.py",
                                                    failed.line)]), [0] * len(markers))
    else:
        expected = body_outcome(method, slots, markers)
    method, positional, names, values, markers = build_matching(plan, module_log)
    function = getattr(Tessivane, method)
    kwargs = dict(zip(names, values))
    got = (module_outcome(lambda: function(*positional, **kwargs)),
           [(m.classname if isinstance(m.classname, int) else markers.index(m.classname))
            for m in markers])
    assert module_log == model_log
    assert repr(got) == repr(expected)


def init_target(log, scripts):
    act = actor(log, "target", scripts)

    def setattr_(self, name, value):
        act("setattr")
        object.__setattr__(self, name, value)

    return type("Target", (), {"__setattr__": setattr_})()


@examples
@given(script(size=2))
def test_init_with_hostile_attribute_setting(setattr_script):
    log = []
    target = init_target(log, {"setattr": setattr_script})
    got = module_outcome(lambda: Tessivane.__init__(target))
    failing = [k for k, action in enumerate(setattr_script[:2]) if action != "normal"]
    if failing:
        k = failing[0]
        exc_type = Boom if setattr_script[k] == "raise" else BoomBase
        assert got == ("raise", exc_type, ("target", "setattr", k),
                       [(ENTRY + "__init__", "Tessivane.py", 6 + k)])
    else:
        assert got == ("ok", "NoneType", None)
    assert list(vars(target)) == ["classname", "keysmaps"][:failing[0] if failing else 2]
    assert all(value == 0 for value in vars(target).values())


# --- deep recursion ---------------------------------------------------------------------------


class Texted:
    def __str__(self):
        return "a  b"


# For generalStrNew: a class named "str" is written through its own text conversion.
NamedStr = type("str", (), {"__str__": Texted.__str__})

CLASS_TEXT = ("class R:\n\tdef __init__(self):\n\t\tself.x=None\n\t\tself.y=None\n"
              "\tdef setx(self,x):\n\t\tself.x=x\n\tdef getx(self):\n\t\treturn self.x\n"
              "\tdef sety(self,y):\n\t\tself.y=y\n\tdef gety(self):\n\t\treturn self.y\n")


def recursion_case(method, tmp):
    """A call that runs Python code inside the method (through functools.partial, so that no
    frame of the test's lies between), and a check of each outcome that tells whether it
    is the full result."""

    def propagated(expected, lines):
        def check(outcome, observed):
            if outcome == result_outcome(expected):
                return True
            kind, exc_type, message, entries = outcome
            assert exc_type is RecursionError, outcome
            assert entries == [(ENTRY + method, "Tessivane.py", line) for line in lines
                               if line == entries[0][2]], outcome
            return False

        return check

    if method == "removesapce":
        return (functools.partial(Tessivane().removesapce, Texted()),
                propagated("a b", {11}), None)
    if method == "generalStrNew":
        row = Plain()
        row.x = NamedStr()
        row.y = 7
        return (functools.partial(Tessivane().generalStrNew, row),
                propagated(('("x","y")', '("a  b",7)'), {97}), None)
    if method == "generalStr":
        row = Plain()
        row.x = Texted()
        row.y = 7
        t = Tessivane()
        t.keysmaps = {"x": "string", "y": "int"}

        def check(outcome, observed):
            assert outcome[0] == "ok", outcome
            pair = tuple(text for _, text in outcome[1])
            if pair == ('("x","y")', '("a  b",7)'):
                return True
            assert pair == (',"x"', ""), outcome  # stopped at the text of x
            return False

        return functools.partial(t.generalStr, row), check, None

    def descend(depth, func):
        return descend(depth - 1, func) if depth else func()

    class Overriding(Tessivane):
        def removesapce(self, i):
            # A few frames deeper than the caller's, so that the limit is met in here.
            return descend(3, lambda: Tessivane.removesapce(self, i))

    definition = os.path.join(tmp, "def.txt")
    with OPEN(definition, "w") as f:
        f.write("x int\ny string\n")
    classfile = os.path.join(tmp, "R.py")

    def observe():
        with OPEN(classfile) as f:
            return f.read()

    def check(outcome, text):
        assert outcome == ("ok", "NoneType", None), outcome
        if text == CLASS_TEXT:
            return True
        # Stopped in the override at a line: the header and the attribute lines before it.
        lines = CLASS_TEXT.splitlines(keepends=True)
        assert text in ("".join(lines[:2]), "".join(lines[:3])), outcome
        return False

    return functools.partial(Overriding().generalPy, definition, "R", tmp), check, observe


@pytest.mark.parametrize("method", ["removesapce", "generalStrNew", "generalStr", "generalPy"])
def test_methods_near_the_recursion_limit(method, tmp_path):
    """Called at every depth up to a low recursion limit, a method gives its result, or the
    RecursionError of the failing step, or discards it into an unfinished state."""
    call, check, observe = recursion_case(method, str(tmp_path))
    limit = sys.getrecursionlimit()
    outcomes = []

    def nest(depth):
        if depth:
            return nest(depth - 1)
        # The outcome is kept raw and described later, further from the limit.
        try:
            raise LookupError("the caller's own")
        except LookupError as caller:
            try:
                outcomes.append([call(), None])
            except BaseException as exc:
                outcomes.append([None, exc])
            outcomes[-1].append(sys.exception() is caller)
        try:
            outcomes[-1].append(observe() if observe else None)
        except RecursionError:
            outcomes.pop()

    frame, here = sys._getframe(), 0
    while frame is not None:
        frame, here = frame.f_back, here + 1
    sys.setrecursionlimit(here + 60)
    try:
        for depth in range(60):
            try:
                nest(depth)
            except RecursionError:
                pass  # the test's own frames ran out before the method was called
    finally:
        sys.setrecursionlimit(limit)
    assert all(handled_unchanged for result, exc, handled_unchanged, observed in outcomes)
    full = [check(result_outcome(result) if exc is None
                  else exception_outcome(exc, module_entries(exc)), observed)
            for result, exc, handled_unchanged, observed in outcomes]
    assert any(full), "no depth gave the full result"
    assert not all(full), "no depth reached the recursion limit inside the method"
