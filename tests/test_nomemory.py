"""Out-of-memory sweep: each allocation of the import and of each method's main road fails in
turn (_testcapi.set_nomemory(n, n + 1)), in fresh interpreters run by nomemory_runner.py."""
import concurrent.futures
import json
import os
import subprocess
import sys

import pytest

from support import SWEEP_FIGURES

RUNNER = os.path.join(os.path.dirname(__file__), "nomemory_runner.py")
BOUND = 3000  # allocation points per case; a sweep that gets here fails
WORKERS = os.cpu_count() or 4

ENTRY = "kelvora.Tessivane.Tessivane."
SENTINEL = "left from before\n"


def run_runner(*args):
    proc = subprocess.run([sys.executable, RUNNER, *map(str, args)], capture_output=True,
                          text=True, timeout=600)
    # A crash, a fatal error or a failed assertion ends the interpreter with a signal or
    # a non-zero status; faulthandler has written where.
    assert proc.returncode == 0, f"runner {args} ended with {proc.returncode}:\n{proc.stderr}"
    return json.loads(proc.stdout)


def sweep_import(pool):
    """One interpreter per allocation point, in batches, up to the first run that the
    failing allocation did not reach."""
    outcomes = []
    batch = 4 * WORKERS
    for start in range(0, BOUND + 1, batch):
        points = range(start, min(start + batch, BOUND + 1))
        outcomes.extend(pool.map(lambda n: run_runner("import", n), points))
        done = [o for o in outcomes if o["beyond"]]
        if done:
            return outcomes[: done[0]["n"] + 1]
    return outcomes


METHOD_CASES = [
    "init", "init_through_class", "removesapce", "removesapce_int", "removesapce_subclass_text",
    "generalPy", "generalStr",
    "generalStrNew", "generalStrNew_keyword", "generalStrNew_classic",
    "generalStrNew_subclass_names", "generalStr_subclass_names", "argument_error",
    "generalStr_wide", "generalStrNew_wide",
]


@pytest.fixture(scope="module")
def sweeps():
    """All sweeps, started at once: the import sweep spreads over the cores, each method
    sweep runs in one interpreter of its own."""
    with concurrent.futures.ThreadPoolExecutor(WORKERS + len(METHOD_CASES)) as pool:
        methods = {name: pool.submit(run_runner, "method", name, BOUND) for name in METHOD_CASES}
        reference = pool.submit(run_runner, "import", -1)
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as import_pool:
            imports = sweep_import(import_pool)
        return {
            "import": imports,
            "import_reference": reference.result(),
            **{name: future.result() for name, future in methods.items()},
        }


def swept_points(outcomes):
    """The number of allocation points the sweep went through; the last run is the one that
    the failing allocation no longer reached."""
    last = outcomes[-1]
    assert last["beyond"], f"no run got past the case's allocations within {BOUND} points"
    points = last["n"]
    assert points > 0, "the failing allocation never reached the case: the arming did not work"
    case = os.environ.get("PYTEST_CURRENT_TEST", "?").rsplit(" ", 1)[0].split("::")[-1]
    SWEEP_FIGURES.append((case, points))
    return points


def assert_memory_error(raised, entry_name, lines, entry_required=False):
    """A MemoryError, with at most one entry of the module: the failing step's, innermost. An
    error without the entry is one from before the entry ran, or from making the entry
    itself after another error; on a road that raises nothing else, with one allocation
    failing, the entry is always made."""
    assert raised["type"] == "MemoryError", raised
    entries = raised["entries"]
    assert len(entries) == 1 if entry_required else len(entries) <= 1, raised
    if entries:
        assert entries[0][0] == entry_name and entries[0][1] == "Tessivane.py", raised
        assert entries[0][2] in lines, raised
        assert raised["innermost"] == entries[0], raised


# --- the import ---------------------------------------------------------------------------

INIT_ENTRY_LINES = {2, 5, 9, 15, 52, 85}


def test_import_under_failing_allocations(sweeps):
    reference = sweeps["import_reference"]
    assert reference["raised"] is None
    expected = reference["module"]
    assert expected["in_modules"] and expected["builtins"] and expected["test"] == "{}"
    assert expected["class"] == ["kelvora.Tessivane", "Tessivane",
                                 ["__module__", "__init__", "removesapce", "generalPy",
                                  "generalStr", "generalStrNew", "__dict__"]]
    outcomes = sweeps["import"]
    swept_points(outcomes)
    for outcome in outcomes:
        raised = outcome["raised"]
        if raised is not None:
            if raised["type"] == "RuntimeError":
                # importlib's own module lock could not be made.
                assert raised["message"] == "can't allocate lock", outcome
                assert raised["innermost"][1] == "<frozen importlib._bootstrap>", outcome
                assert raised["entries"] == [], outcome
            else:
                assert_memory_error(raised, "init kelvora.Tessivane", INIT_ENTRY_LINES)
            if outcome["left_in_modules"]:
                # The module was complete; the import system failed after it.
                assert raised["entries"] == [], outcome
            assert "reimport" not in outcome, outcome  # the next import succeeded
        # Imported at once or on the second try: the module is complete.
        assert outcome["module"] == expected, outcome


# --- the methods ----------------------------------------------------------------------------

def check_plain(outcomes, reference_result, entry_name, lines, entry_required=True):
    """A method that lets its errors through: the reference result or a MemoryError."""
    swept_points(outcomes)
    reference = outcomes[0]
    assert reference["raised"] is None, reference
    assert reference["result"] == reference_result
    for outcome in outcomes[1:]:
        if outcome["raised"] is None:
            assert outcome["result"] == reference_result, outcome
            assert outcome["state"] == reference["state"], outcome
        else:
            assert_memory_error(outcome["raised"], entry_name, lines, entry_required)


@pytest.mark.parametrize("case, result, lines", [
    ("removesapce", "'a b c d'", {11, 12}),
    ("removesapce_int", "'12345678901234567890'", {11, 12}),
    ("removesapce_subclass_text", "'a b c d'", {11, 12}),
])
def test_removesapce_under_failing_allocations(sweeps, case, result, lines):
    check_plain(sweeps[case], result, ENTRY + "removesapce", lines)


NEW_LINES = {86, 89, 90, 91, 92, 94, 95, 96, 97, 98, 99, 100}
NEW_RESULT = ['("id","title","ratio","active","note","code")', '(7,"B""ob",NULL,"A1")']


@pytest.mark.parametrize("case, entry_required", [
    ("generalStrNew", True),
    # The interpreter makes the keyword names of a keyword call, and the function type makes
    # them for a call through its call slot, before the entry runs.
    ("generalStrNew_keyword", False),
    ("generalStrNew_classic", False),
    ("generalStrNew_subclass_names", True),
])
def test_generalStrNew_under_failing_allocations(sweeps, case, entry_required):
    check_plain(sweeps[case], NEW_RESULT, ENTRY + "generalStrNew", NEW_LINES, entry_required)


WIDE_COLUMNS = [',"é"', ',"ж"', ',"a"']
WIDE_VALUES = [',"ü"""', ',"\U0001f600"', ",5"]


def test_wide_texts_under_failing_allocations(sweeps):
    # Every text handed out is a proper str, also one whose buffer widened for an entry that
    # was then left unfinished.
    finished = ["(" + "".join(WIDE_COLUMNS)[1:] + ")", "(" + "".join(WIDE_VALUES)[1:] + ")"]
    allowed = [finished, [finished[0], "".join(WIDE_VALUES)]]
    for j in range(len(WIDE_COLUMNS) + 1):
        allowed.append(["".join(WIDE_COLUMNS[:j]), "".join(WIDE_VALUES[:j])])
        allowed.append(["".join(WIDE_COLUMNS[:j + 1]), "".join(WIDE_VALUES[:j])])
    outcomes = sweeps["generalStr_wide"]
    swept_points(outcomes)
    assert outcomes[0]["result"] == finished
    for outcome in outcomes:
        if outcome["raised"] is None:
            assert outcome["result"] in allowed, outcome
        else:
            assert_memory_error(outcome["raised"], ENTRY + "generalStr", {83})
    new_finished = ['("é","ж","a")', finished[1]]
    check_plain(sweeps["generalStrNew_wide"], new_finished, ENTRY + "generalStrNew", NEW_LINES,
                entry_required=False)


def test_init_under_failing_allocations(sweeps):
    # Both attributes are the one integer 0. The instance itself is the interpreter's making.
    check_plain(sweeps["init"], ["0", "0", True], ENTRY + "__init__", {6, 7},
                entry_required=False)


def test_init_through_class_under_failing_allocations(sweeps):
    outcomes = sweeps["init_through_class"]
    check_plain(outcomes, "None", ENTRY + "__init__", {6, 7})
    for outcome in outcomes[1:]:
        if outcome["raised"] and outcome["raised"]["entries"]:
            line = outcome["raised"]["entries"][0][2]
            # A failed set of keysmaps leaves classname set.
            assert outcome["state"] == {
                6: {"classname": "'missing'", "keysmaps": "'missing'"},
                7: {"classname": "0", "keysmaps": "'missing'"},
            }[line], outcome


def test_argument_error_under_failing_allocations(sweeps):
    outcomes = sweeps["argument_error"]
    swept_points(outcomes)
    for outcome in outcomes:
        raised = outcome["raised"]
        assert raised is not None, outcome
        if raised["type"] == "TypeError":
            assert raised["message"] == \
                "generalStr() takes exactly 2 positional arguments (1 given)"
            assert raised["entries"] == [[ENTRY + "generalStr", "Tessivane.py", 52]]
        else:
            assert_memory_error(raised, ENTRY + "generalStr", {52})


# generalPy and generalStr discard their errors; the state tells how far they came.

CLASS_LINES = ["class User:\n", "\tdef __init__(self):\n"] + [
    f"\t\tself.{a}=None\n" for a in ("id", "name", "age")
] + [
    line for a in ("id", "name", "age") for line in (
        f"\tdef set{a}(self,{a}):\n", f"\t\tself.{a}={a}\n", f"\tdef get{a}(self):\n",
        f"\t\treturn self.{a}\n")
]
ITEMS = [["id", "int"], ["name", "string"], ["age", "int"]]


def allowed_generalPy_states():
    """Each state that a failure at some step leaves: (file, classname, keysmaps)."""
    header = CLASS_LINES[:2]
    states = [(SENTINEL, "old", "old")]  # the instance refused classname
    # Up to the opening of the class file it is untouched; then the header lines so far.
    for file in [SENTINEL, "", header[0], "".join(header)]:
        states.append((file, "given", "old"))
    for m in range(len(ITEMS) + 1):
        # m items recorded: the attribute line of the m-th may be missing (its write failed).
        for j in {max(m - 1, 0), m}:
            states.append(("".join(CLASS_LINES[:2 + j]), "given", ITEMS[:m]))
    # All lines handled: the setters and getters written so far.
    for s in range(len(CLASS_LINES) - 5 + 1):
        states.append(("".join(CLASS_LINES[:5 + s]), "given", ITEMS))
    # The class file's close failing inside the interpreter's own file object: its buffered
    # writer loses the text when the raw write cannot start, and writes it a second time
    # when the raw write's result cannot be made.
    states.append(("", "given", ITEMS))
    states.append(("".join(CLASS_LINES) * 2, "given", ITEMS))
    return states


def test_generalPy_under_failing_allocations(sweeps):
    outcomes = sweeps["generalPy"]
    swept_points(outcomes)
    allowed = allowed_generalPy_states()
    reference = outcomes[0]
    assert reference["state"] == {"file": "".join(CLASS_LINES), "classname": "given",
                                  "keysmaps": ITEMS}
    for outcome in outcomes:
        assert outcome["raised"] is None, outcome
        assert outcome["result"] == "None", outcome
        assert outcome["handled_unchanged"], outcome
        state = outcome["state"]
        assert (state["file"], state["classname"], state["keysmaps"]) in allowed, outcome


COLUMNS = [',"id"', ',"title"', ',"price"', ',"active"', ',"stock"', ',"note"']
VALUES = [",7", ',"p""en"', ",12", ",True", ",NULL", ""]
STR_RESULT = ['("id","title","price","active","stock","note")', '(7,"p""en",12,True,NULL)']


def allowed_generalStr_pairs():
    pairs = [STR_RESULT]
    for j in range(len(COLUMNS) + 1):
        # Stopped before attribute j, or at its declared type or value (its column written).
        pairs.append(["".join(COLUMNS[:j]), "".join(VALUES[:j])])
        if j < len(COLUMNS):
            pairs.append(["".join(COLUMNS[:j + 1]), "".join(VALUES[:j])])
    # Stopped at the parentheses of the value list.
    pairs.append([STR_RESULT[0], "".join(VALUES)])
    return pairs


@pytest.mark.parametrize("case", ["generalStr", "generalStr_subclass_names"])
def test_generalStr_under_failing_allocations(sweeps, case):
    outcomes = sweeps[case]
    swept_points(outcomes)
    allowed = allowed_generalStr_pairs()
    assert outcomes[0]["result"] == STR_RESULT
    for outcome in outcomes:
        assert outcome["handled_unchanged"], outcome
        if outcome["raised"] is None:
            assert outcome["result"] in allowed, outcome
        else:
            # Only the making of the pair lets its error through.
            assert_memory_error(outcome["raised"], ENTRY + "generalStr", {83})
