"""Eight threads calling every method for a few seconds, with a short switch interval, on one
shared instance and on instances of their own."""
import os
import re
import sys
import threading
import time

import pytest

from kelvora.Tessivane import Tessivane

THREADS = 8
SECONDS = 3.0

DEFINITION = "id int\nname \t string\nflag\tbool extra\nprice numeric\n"
TYPES = {"id": "int", "name": "string", "flag": "bool", "price": "numeric"}
NAMES = list(TYPES)


def class_text(name):
    lines = [f"class {name}:\n", "\tdef __init__(self):\n"]
    lines += [f"\t\tself.{a}=None\n" for a in NAMES]
    for a in NAMES:
        lines += [f"\tdef set{a}(self,{a}):\n", f"\t\tself.{a}={a}\n", f"\tdef get{a}(self):\n",
                  f"\t\treturn self.{a}\n"]
    return "".join(lines)


class Row:
    pass


def make_row():
    row = Row()
    row.id, row.name, row.flag, row.price = 7, 'Bo"b', True, 12.9
    return row


COLUMNS = [',"id"', ',"name"', ',"flag"', ',"price"']
VALUES = [",7", ',"Bo""b"', ",True", ",12"]
STR_RESULT = ('("id","name","flag","price")', '(7,"Bo""b",True,12)')
NEW_RESULT = ('("id","name","flag","price")', '(7,"Bo""b")')
# On the shared instance keysmaps may be 0, a dict being filled or a full one, and may change
# during the call: the run stops at the first attribute whose type it cannot find.
SHARED_STR_RESULTS = {STR_RESULT} | {("".join(COLUMNS[:j + 1]), "".join(VALUES[:j]))
                                     for j in range(len(NAMES))}

TEXTS = ["a \t  b", "\t\tx  y\t", "  ", "", "no change", "a" + " " * 300 + "b\t\tc"]


def normalised(text):
    return re.sub(" +", " ", text.replace("\t", " "))


@pytest.fixture
def short_switch_interval():
    saved = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(saved)


def test_threads_calling_every_method(tmp_path, short_switch_interval):
    shared = Tessivane()
    shared_dir = tmp_path / "shared"
    shared_dir.mkdir()
    deadline = time.monotonic() + SECONDS
    start = threading.Barrier(THREADS)
    failures, rounds = [], [0] * THREADS

    def work(index):
        own = Tessivane()
        own_dir = tmp_path / f"own{index}"
        own_dir.mkdir()
        definition = own_dir / "def.txt"
        definition.write_text(DEFINITION)
        row = make_row()
        start.wait()
        k = 0
        while time.monotonic() < deadline:
            name = f"C{index}_{k % 3}"
            text = TEXTS[k % len(TEXTS)]
            assert own.removesapce(text) == normalised(text)
            assert shared.removesapce(text) == normalised(text)
            # Its own instance and its own class file: complete every time.
            assert own.generalPy(str(definition), name, str(own_dir)) is None
            assert (own_dir / f"{name}.py").read_text() == class_text(name)
            assert own.classname == name and own.keysmaps == TYPES
            assert own.generalStr(row) == STR_RESULT
            assert own.generalStrNew(row) == NEW_RESULT
            # The shared instance: each thread writes there too.
            assert shared.generalPy(str(definition), name, str(shared_dir)) is None
            assert shared.generalStr(row) in SHARED_STR_RESULTS
            assert shared.generalStrNew(row) == NEW_RESULT
            if k % 7 == index % 7:
                assert Tessivane.__init__(shared) is None
            k += 1
        rounds[index] = k

    def run(index):
        try:
            work(index)
        except BaseException as exc:
            failures.append((index, exc))

    threads = [threading.Thread(target=run, args=(index,)) for index in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures, failures
    assert all(rounds), rounds
    print(f"\nrounds per thread: {rounds}")
    # Whatever the interleaving, the shared instance holds one of the class names and either
    # the 0 of __init__ or a dict from the definition.
    assert shared.classname == 0 or re.fullmatch(r"C\d_\d", shared.classname)
    assert shared.keysmaps == 0 or TYPES.items() >= shared.keysmaps.items()
    assert os.listdir(shared_dir)
