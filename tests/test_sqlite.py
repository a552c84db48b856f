import importlib.util
import sqlite3

from kelvora.Tessivane import Tessivane


def generated_class(tmp_path, definition, name):
    """The class that generalPy writes for `definition`, imported, and the generator."""
    (tmp_path / "def.txt").write_text(definition)
    gen = Tessivane()
    gen.generalPy(str(tmp_path / "def.txt"), name, str(tmp_path))
    located = importlib.util.spec_from_file_location(name, tmp_path / f"{name}.py")
    module = importlib.util.module_from_spec(located)
    located.loader.exec_module(module)
    return getattr(module, name), gen


def filled(cls, **values):
    obj = cls()
    for name, value in values.items():
        getattr(obj, "set" + name)(value)
    return obj


HOSTILE = 'O"Brien, Jr. (x)"); DROP TABLE t; --'

DECLARED_ROWS = [
    dict(id=1, name="pen", flag=True, price=12),
    dict(id=-5, name=HOSTILE, flag=False, price=0),
    dict(id=None, name=None, flag=None, price=None),
    dict(id="1), (2", name="", flag="0); DELETE FROM t; --", price=-7),
    dict(id=2.5, name="\u00fcn\u00ef \u2713 \"\"", flag=1, price=10**12),
]


def test_generalstr_lists_insert_rows_that_read_back_equal(tmp_path):
    cls, gen = generated_class(tmp_path, "id int\nname String\nflag BOOL\nprice numeric\n", "Item")
    con = sqlite3.connect(":memory:")
    columns, _ = gen.generalStr(cls())
    assert columns == '("id","name","flag","price")'
    con.execute(f"CREATE TABLE t {columns}")
    for row in DECLARED_ROWS:
        keys, values = gen.generalStr(filled(cls, **row))
        con.execute(f"INSERT INTO t {keys} VALUES {values}")
    got = con.execute("SELECT id, name, flag, price FROM t ORDER BY rowid").fetchall()
    assert got == [tuple(row.values()) for row in DECLARED_ROWS]


NEW_ROWS = [
    dict(id=1, name="pen", note=None),
    dict(id=-(10**15), name=HOSTILE, note="a,b"),
    dict(id=None, name="", note='"'),
]


def test_generalstrnew_lists_insert_rows_that_read_back_equal(tmp_path):
    cls, gen = generated_class(tmp_path, "id int\nname string\nnote string\n", "Entry")
    con = sqlite3.connect(":memory:")
    con.execute('CREATE TABLE t ("id", "name", "note")')
    for row in NEW_ROWS:
        keys, values = gen.generalStrNew(filled(cls, **row))
        assert keys == '("id","name","note")'
        con.execute(f"INSERT INTO t {keys} VALUES {values}")
    got = con.execute("SELECT id, name, note FROM t ORDER BY rowid").fetchall()
    assert got == [tuple(row.values()) for row in NEW_ROWS]
