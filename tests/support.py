"""Small objects shared by the tests of the column and value lists."""


class Record:
    """An object whose attribute dictionary holds the given attributes, in order."""

    def __init__(self, *pairs):
        for name, value in pairs:
            self.__dict__[name] = value


class Mapped:
    """An object whose attribute dictionary (what vars() gives) is any object at all."""

    def __init__(self, mapping):
        self.mapping = mapping

    @property
    def __dict__(self):
        return self.mapping


class Slotted:
    __slots__ = ("a",)


class NoneLike:
    def __eq__(self, other):
        return other is None

    __hash__ = object.__hash__


class Raising:
    """Raises from whichever special method is named."""

    def __init__(self, where):
        self.where = where

    def __eq__(self, other):
        if self.where == "eq":
            raise ArithmeticError("eq")
        if self.where == "truth":
            return Raising("bool")
        return False

    __hash__ = object.__hash__

    def __bool__(self):
        if self.where == "bool":
            raise ArithmeticError("bool")
        return True

    def __str__(self):
        if self.where == "str":
            raise ArithmeticError("str")
        return "1"

    def __int__(self):
        raise ArithmeticError("int")


def module_entries(tb):
    """(co_name, co_filename, tb_lineno) of the traceback entries that the module added (file
    "Tessivane.py"), outermost first; an error raised in Python code has that code's frames
    inside them."""
    found = []
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == "Tessivane.py":
            found.append((code.co_name, code.co_filename, tb.tb_lineno))
        tb = tb.tb_next
    return found


# (test, allocation points) of each allocation-failure sweep, shown at the end of the run.
SWEEP_FIGURES = []
