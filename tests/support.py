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
