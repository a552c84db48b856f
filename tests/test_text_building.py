"""Long column and value lists whose texts widen as they grow: the lists must hold every
character of every name and value, whatever the width of the characters before them."""

import pytest

from kelvora.Tessivane import Tessivane
from support import Record

ALPHABETS = {
    "ascii": "abc",
    "latin-1": "\u00e9\u00fc",
    "bmp": "\u0416\u4e2d",
    "astral": "\U0001f600\U00010348",
}


def names_and_values(count, alphabets):
    letters = [ALPHABETS[name] for name in alphabets]
    pairs = []
    for k in range(count):
        text = letters[k * len(letters) // count]
        pairs.append((f"n{k}{text}", f'v"{k}{text}'))
    return pairs


@pytest.mark.parametrize("alphabets", [
    ["ascii"],
    ["ascii", "latin-1"],
    ["ascii", "bmp"],
    ["latin-1", "astral"],
    ["ascii", "latin-1", "bmp", "astral"],
    ["astral", "ascii"],
])
@pytest.mark.parametrize("count", [1, 7, 300])
def test_widening_lists_keep_every_character(alphabets, count):
    pairs = names_and_values(count, alphabets)
    columns = "(" + ",".join(f'"{name}"' for name, _ in pairs) + ")"
    values = "(" + ",".join('"' + value.replace('"', '""') + '"' for _, value in pairs) + ")"
    t = Tessivane()
    t.keysmaps = {name: "string" for name, _ in pairs}

    assert t.generalStrNew(Record(*pairs)) == (columns, values)
    assert t.generalStr(Record(*pairs)) == (columns, values)


def test_unfinished_texts_after_widening_hold_every_entry():
    pairs = names_and_values(200, ["ascii", "bmp", "astral"])
    t = Tessivane()
    t.keysmaps = {name: "int" for name, _ in pairs[:-1]}  # the last name is missing

    keys, values = t.generalStr(Record(*pairs))

    assert keys == "".join(f',"{name}"' for name, _ in pairs)
    assert values == "".join(',"' + value.replace('"', '""') + '"' for _, value in pairs[:-1])
