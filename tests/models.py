"""Models in Python of the steps of the methods and of the entries' argument matching, for
the hostile-argument tests: each runs the method's steps in the module's order, on the same
objects, and fails as Failed(exception, traceback line) where the module fails."""
import builtins
import os
import re
import sys
from operator import mod

OPEN = builtins.open


class Failed(Exception):
    """The model's failure at a traceback line."""

    def __init__(self, exc, line):
        self.exc, self.line = exc, line


def at(line, func, *args):
    try:
        return func(*args)
    except BaseException as exc:
        raise Failed(exc, line) from None


def text_of(value):
    return value if type(value) is str else str(value)


def truth(result):
    if result is True:
        return True
    if result is False or result is None:
        return False
    return bool(result)


def text_equals(a, b):
    if a is b:
        return True
    if type(a) is str and type(b) is str:
        return str.__eq__(a, b)
    if (type(a) is str and b is None) or (a is None and type(b) is str):
        return False
    return truth(a == b)


def doubled(text):
    return str.replace(text, '"', '""')


# --- removesapce ------------------------------------------------------------------------------


def model_removesapce(i):
    while True:
        def passes(value):
            value = text_of(value)
            value = value.replace("  ", " ")
            return value.replace("\t", " ")

        i = at(11, passes, i)
        if not at(12, lambda: truth(i.find("  ") >= 0)):
            return i


# --- generalStrNew ----------------------------------------------------------------------------


def model_generalStrNew(ss):
    news = at(86, vars, ss)
    keysstr = valuesstr = ""
    keys = at(89, lambda: news.keys())
    if type(keys) is list or type(keys) is tuple:
        walk = None
    else:
        walk = at(89, iter, keys)
    position = 0
    while True:
        if walk is None:
            if position >= len(keys):
                break
            key = keys[position]
            position += 1
        else:
            try:
                key = next(walk)
            except StopIteration:
                break
            except BaseException as exc:
                raise Failed(exc, 89) from None

        def column():
            if not isinstance(key, str):
                raise TypeError
            return keysstr + '","' + doubled(key)

        keysstr = at(90, column)
        if at(91, lambda: truth(news[key] == None)):  # noqa: E711  (the value's own ==)
            valuesstr = at(92, lambda: valuesstr + "," + "NULL")
            continue
        if at(94, lambda: text_equals(type(news[key]).__name__, "int")):
            valuesstr = at(95, lambda: valuesstr + "," + text_of(news[key]))
            continue
        if at(96, lambda: text_equals(type(news[key]).__name__, "str")):
            valuesstr = at(97, lambda: valuesstr + ',"' + doubled(text_of(news[key])) + '"')
    keysstr = at(98, lambda: '("' + keysstr.strip('",') + '")')
    valuesstr = at(99, lambda: "(" + valuesstr.strip(",") + ")")
    return (keysstr, valuesstr)


# --- generalStr -------------------------------------------------------------------------------

NUMERAL = re.compile(r"[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?", re.ASCII)


def written_bare(text):
    return bool(NUMERAL.fullmatch(text)) or (text.isascii() and
                                             str.lower(text) in ("true", "false"))


def model_generalStr(self, ss):
    keysstr = valuesstr = ""
    try:
        for key, value in vars(ss).items():
            if not isinstance(key, str):
                raise TypeError
            keysstr = keysstr + ',"' + doubled(key) + '"'
            form = None
            for declared in ("int", "string", "bool", "numeric"):
                if text_equals(text_of(self.keysmaps[key]).lower(), declared):
                    form = declared
                    break
            if form is None:
                continue
            if truth(value == None):  # noqa: E711  (the value's own ==)
                entry = "NULL"
            elif form == "numeric":
                number = value if type(value) is int else int(value)
                entry = str(number)
            else:
                text = text_of(value)
                if form != "string" and written_bare(text):
                    entry = text
                else:
                    entry = '"' + doubled(text) + '"'
            valuesstr = valuesstr + "," + entry
        keysstr = "(" + keysstr.strip(",") + ")"
        valuesstr = "(" + valuesstr.strip(",") + ")"
    except BaseException:
        pass
    return (keysstr, valuesstr)


# --- generalPy --------------------------------------------------------------------------------


def same_file(path, opened):
    try:
        status = os.stat(path)
    except (OSError, ValueError):
        return False
    mine = os.fstat(opened.fileno())
    return (status.st_dev, status.st_ino) == (mine.st_dev, mine.st_ino)


def model_generalPy(self, filename, objecname, dir):
    # operator.mod: the compiler would turn a literal format with a tuple into an f-string,
    # which converts the fills in another order.
    fa = fb = None
    try:
        self.classname = objecname
        fa = OPEN(mod("%s", filename))
        path = mod("%s/%s.py", (dir, self.classname))
        if same_file(path, fa):
            return None
        fb = OPEN(path, "w")
        fb.write(mod("class %s:\n", self.classname))
        fb.write("\tdef __init__(self):\n")
        meth = []
        self.keysmaps = {}
        for i in fa.readlines():
            i = self.removesapce(i.strip())
            attr = i.strip().split(" ")[0]
            type_ = i.strip().split(" ")[1]
            attr = self.removesapce(attr)
            type_ = self.removesapce(type_)
            self.keysmaps[attr] = type_
            fb.write(mod("\t\tself.%s=None\n", attr))
            meth.append(attr)
        for i in meth:
            fb.write(mod("\tdef set%s(self,%s):\n", (i, i)))
            fb.write(mod("\t\tself.%s=%s\n", (i, i)))
            fb.write(mod("\tdef get%s(self):\n", i))
            fb.write(mod("\t\treturn self.%s\n", i))
        fa.close()
        fb.close()
    except BaseException:
        pass
    finally:
        fa = fb = None
    return None


# --- argument matching ------------------------------------------------------------------------

PARAMETERS = {
    "removesapce": ("self", "i"),
    "generalPy": ("self", "filename", "objecname", "dir"),
    "generalStr": ("self", "ss"),
    "generalStrNew": ("self", "ss"),
}
LINES = {"__init__": 5, "removesapce": 9, "generalPy": 15, "generalStr": 52, "generalStrNew": 85}


class Missing(Exception):
    pass


def model_match(method, positional, names, values):
    """The slots that the entry hands to the body; or the entry's error."""
    parameters = [sys.intern(p) for p in PARAMETERS[method]]
    n = len(parameters)

    def count_error(given):
        return TypeError(f"{method}() takes exactly {n} positional argument"
                         f"{'s' if n != 1 else ''} ({given} given)")

    def find(parameter):
        for name, value in zip(names, values):
            if name is parameter:
                return value
        for name, value in zip(names, values):
            if type(name) is str:
                equal = str.__eq__(name, parameter)
            else:
                equal = truth(name == parameter)
            if equal:
                return value
        raise Missing

    count = len(positional)
    if not names:
        if count != n:
            raise Failed(count_error(count), LINES[method])
        return list(positional)
    if count > n:
        raise Failed(count_error(count), LINES[method])
    slots = list(positional) + [None] * (n - count)
    remaining = len(names)
    for k in range(count, n):
        try:
            slots[k] = find(parameters[k])
        except Missing:
            raise Failed(count_error(k), LINES[method]) from None
        except BaseException as exc:
            raise Failed(exc, LINES[method]) from None
        remaining -= 1
    if remaining > 0:
        unfilled = parameters[count:]
        for name, value in zip(names, values):
            match = [p for p in unfilled if name is p] or \
                    [p for p in unfilled if str.__eq__(name, p)]
            if match:
                slots[parameters.index(match[0])] = value
            elif any(name is p or str.__eq__(name, p) for p in parameters[:count]):
                raise Failed(TypeError(f"{method}() got multiple values for keyword "
                                       f"argument '{str.__str__(name)}'"), LINES[method])
            else:
                raise Failed(TypeError(f"{method}() got an unexpected keyword argument "
                                       f"'{str.__str__(name)}'"), LINES[method])
    return slots
