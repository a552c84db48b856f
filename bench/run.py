"""Times the methods of kelvora.Tessivane against two plain-Python peers: the step-by-step
baseline in baseline.py and the speed-minded FastPython in fast.py.

Usage: python bench/run.py [--quick] [--json FILE]
"""

import argparse
import builtins
import json
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import timeit
from dataclasses import dataclass
from typing import Any, Callable, Optional

import baseline
import fast
from baseline import Baseline
from fast import FastPython

try:
    from kelvora.Tessivane import Tessivane
except ImportError as exc:
    sys.exit("cannot import kelvora.Tessivane (%s); install the package into this interpreter first" % exc)


BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
MB = 1 << 20

# Least ratios wanted: (baseline / module, fast peer / module).
REMOVESAPCE_TEXTS = [
    ("short line", 2.0, 2.0),
    ("200-character line", 2.0, 2.0),
    ("1 MB text", 1.0, 2.0),
    ("1 MB random text", 1.0, 2.0),
]
ATTRIBUTE_COUNTS = [10, 1000, 10000]
STR_TARGET = 2.0
STR_FAST_TARGET = 2.0
PER_ATTRIBUTE_TARGET = 1.5  # most time per attribute at 10,000 over that at 10
DEFINITION_LINES = [(10, 1.0, 1.0), (10000, 1.5, 1.0)]
MEMORY_METHODS = ["generalStr", "generalStrNew"]
MEMORY_LIMIT = 1.5  # most extra peak resident size over the finished value list's size
SIDES = ["baseline", "fast", "module"]


@dataclass(frozen=True)
class Side:
    """One side's call of a case; `outcome`, when given, reads what the call left behind."""
    func: Callable
    args: tuple
    outcome: Optional[Callable[[], Any]] = None

    def run(self):
        result = self.func(*self.args)
        return result if self.outcome is None else self.outcome()


@dataclass(frozen=True)
class Case:
    label: str
    method: str
    size: int
    target: float       # least baseline / module
    fast_target: float  # least fast peer / module
    baseline: Side
    fast: Side
    module: Side
    check: Callable[[Any], None]  # raises unless the baseline's outcome is a finished one


class Record:
    pass


def progress(text):
    print(text, file=sys.stderr, flush=True)


def format_time(seconds):
    if seconds is None:
        return "-"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return "%.3g %s" % (seconds / scale, unit)
    return "%.3g ns" % (seconds / 1e-9)


def mark(met):
    return "ok" if met else "MISS"


# ---- inputs ----

def whitespace_text(rng, length, line_ends):
    words = ["name", "string", "int", "id", "value", "x", "attribute", "numeric", "bool", "a1"]
    gaps = [" ", " ", "  ", "\t", " \t ", "    ", "\t\t", "   \t  ", " " * 9, "\t \t"]
    if line_ends:
        gaps += ["\n", "  \n\t"]
    pieces = []
    size = 0
    while size < length:
        word = rng.choice(words)
        gap = rng.choice(gaps)
        pieces.append(word)
        pieces.append(gap)
        size += len(word) + len(gap)
    return "".join(pieces)[:length]


def random_text(rng, length):
    """Random words and random runs of spaces and tabs (now and then a line feed among them)."""
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.,;:'\"()"
    pieces = []
    size = 0
    while size < length:
        word = "".join(rng.choices(letters, k=rng.randint(1, 12)))
        gap = "".join(rng.choices(" \t\n", (10, 4, 1), k=min(int(rng.expovariate(0.25)) + 1, 64)))
        pieces.append(word)
        pieces.append(gap)
        size += len(word) + len(gap)
    return "".join(pieces)[:length]


def attribute_object(count):
    """An object with `count` attributes of mixed types and the declared types for generalStr."""
    obj = Record()
    keysmaps = {}
    for j in range(count):
        name = 'c"%d' % j if j % 97 == 50 else "c%d" % j
        kind = j % 10
        if kind == 0:
            value, declared = (j if j % 20 else -j), "int"
        elif kind == 1:
            value, declared = ('say "hi" %d' % j if j % 3 == 1 else "text %d" % j), "string"
        elif kind == 2:
            value, declared = None, "int"
        elif kind == 3:
            value, declared = j + 0.5, "numeric"
        elif kind == 4:
            value, declared = j % 20 == 4, "bool"
        elif kind == 5:
            value, declared = "note", "text"
        elif kind == 6:
            value, declared = j * 7, "Numeric"
        elif kind == 7:
            value, declared = j * 0.25, "INT"
        elif kind == 8:
            value, declared = 'a"b,%d' % j, "int"
        else:
            value, declared = None, "String"
        setattr(obj, name, value)
        keysmaps[name] = declared
    return obj, keysmaps


def definition_file(directory, count):
    types = ["int", "string", "bool", "numeric", "text", "VARCHAR"]
    lines = []
    for j in range(count):
        kind = j % 4
        declared = types[j % len(types)]
        if kind == 0:
            lines.append("attr%d %s\n" % (j, declared))
        elif kind == 1:
            lines.append("attr%d \t %s\n" % (j, declared))
        elif kind == 2:
            lines.append("  \tattr%d\t%s extra words\n" % (j, declared))
        else:
            lines.append("attr%d    %s  \t\n" % (j, declared))
    path = os.path.join(directory, "def%d.txt" % count)
    with open(path, "w") as f:
        f.writelines(lines)
    return path


# ---- checks ----

def class_file(instance, directory, name):
    """What a generalPy call leaves: the class file's bytes, classname and keysmaps."""
    try:
        with open(os.path.join(directory, name + ".py"), "rb") as f:
            content = f.read()
    except FileNotFoundError:
        content = None
    keysmaps = instance.keysmaps
    return content, instance.classname, list(keysmaps.items()) if isinstance(keysmaps, dict) else keysmaps


def check_equal(case, name, expected_name, expected, actual):
    if expected != actual:
        raise AssertionError("%s: %s result differs from %s:\n  %-9s %s\n  %-9s %s"
                             % (case, name, expected_name, expected_name, shorten(expected),
                                name, shorten(actual)))


def shorten(value):
    text = repr(value)
    return text if len(text) <= 300 else text[:300] + "..."


class RecordingFile:
    """A file opened for writing that notes the text of every write call."""

    def __init__(self, file, texts):
        self._file = file
        self._texts = texts

    def write(self, text):
        self._texts.append(text)
        return self._file.write(text)

    def close(self):
        return self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self._file.close()
        return False


def write_calls(side, namespace):
    """The texts of a generalPy call's write calls, one item per call, in order."""
    texts = []

    def recording_open(file, mode="r", *args, **kwargs):
        opened = builtins.open(file, mode, *args, **kwargs)
        return RecordingFile(opened, texts) if "w" in mode else opened

    namespace.open = recording_open
    try:
        side.func(*side.args)
    finally:
        del namespace.open
    return texts


# ---- timing ----

def make_timer(side):
    names = ["a%d" % k for k in range(len(side.args))]
    namespace = {"_f": side.func}
    namespace.update(("_" + n, a) for n, a in zip(names, side.args))
    setup = "; ".join(["f = _f"] + ["%s = _%s" % (n, n) for n in names])
    return timeit.Timer("f(%s)" % ", ".join(names), setup=setup, globals=namespace)


def loop_count(timer, least):
    """How many calls make one repeat last at least `least` seconds."""
    number = 1
    while True:
        spent = timer.timeit(number)
        if spent >= least / 10 or number >= 10 ** 7:
            return max(1, int(number * least / max(spent, 1e-9)))
        number *= 10


def time_sides(timers, repeats, least):
    """Median seconds per call of each timer, the repeats taking the timers in turn so that
    drift hits all of them alike."""
    numbers = [loop_count(timer, least) for timer in timers]
    samples = [[] for _ in timers]
    for _ in range(repeats):
        for timer, number, times in zip(timers, numbers, samples):
            times.append(timer.timeit(number) / number)
    return [statistics.median(times) for times in samples]


def import_time(runs):
    """Median wall time of importing the module in a fresh interpreter, less a bare start."""
    code = "import kelvora.Tessivane"
    bare = []
    loaded = []
    own = []
    with tempfile.TemporaryDirectory() as cwd:
        for _ in range(runs):
            for command, times in (("pass", bare), (code, loaded)):
                started = timeit.default_timer()
                subprocess.run([sys.executable, "-c", command], cwd=cwd, check=True)
                times.append(timeit.default_timer() - started)
            done = subprocess.run([sys.executable, "-X", "importtime", "-c", code], cwd=cwd,
                                  check=True, capture_output=True, text=True)
            for line in done.stderr.splitlines():
                match = re.match(r"import time:\s*(\d+)\s*\|\s*(\d+)\s*\|\s*kelvora\.Tessivane\s*$", line)
                if match:
                    own.append(int(match.group(2)) * 1e-6)
    return {
        "bare_start_s": statistics.median(bare),
        "start_with_import_s": statistics.median(loaded),
        "import_s": statistics.median(loaded) - statistics.median(bare),
        "importtime_cumulative_s": statistics.median(own) if own else None,
    }


def memory_case(method, megabytes):
    """Extra peak resident size of one call on a `megabytes` text value, each side in a fresh process."""
    probe = os.path.join(BENCH_DIR, "memory_probe.py")
    sides = {}
    for side in SIDES:
        done = subprocess.run([sys.executable, probe, side, method, str(megabytes)],
                              check=True, capture_output=True, text=True)
        figures = json.loads(done.stdout)
        figures["extra_peak_bytes"] = figures["peak_after_bytes"] - figures["peak_before_bytes"]
        figures["ratio"] = figures["extra_peak_bytes"] / figures["finished_bytes"]
        sides[side] = figures
    expected = sides["baseline"]
    for side in ("fast", "module"):
        got = sides[side]
        for key in ("finished_bytes", "columns_sha256", "values_sha256"):
            if got[key] != expected[key]:
                raise AssertionError("memory case %s: %s result differs from baseline (%s)" % (method, side, key))
    module = sides["module"]
    return {
        "method": method,
        "value_bytes": module["value_bytes"],
        "finished_bytes": module["finished_bytes"],
        "limit": MEMORY_LIMIT,
        "met": module["ratio"] <= MEMORY_LIMIT,
        "sides": {side: {key: sides[side][key] for key in
                         ("peak_before_bytes", "peak_after_bytes", "extra_peak_bytes", "ratio")}
                  for side in SIDES},
    }


# ---- the run ----

def build_cases(rng, tmp):
    cases = []

    texts = {
        "short line": "name \t string",
        "200-character line": whitespace_text(rng, 200, False),
        "1 MB text": whitespace_text(rng, MB, True),
        "1 MB random text": random_text(rng, MB),
    }
    base = Baseline()
    quick = FastPython()
    mod = Tessivane()

    def check_spaces(result):
        if "  " in result or "\t" in result:
            raise AssertionError("removesapce left a run of white space")

    for label, target, fast_target in REMOVESAPCE_TEXTS:
        text = texts[label]
        cases.append(Case("removesapce, " + label, "removesapce", len(text), target, fast_target,
                          baseline=Side(base.removesapce, (text,)), fast=Side(quick.removesapce, (text,)),
                          module=Side(mod.removesapce, (text,)), check=check_spaces))

    def check_finished(result):
        if not (result[0].startswith("(") and result[1].startswith("(")):
            raise AssertionError("the run stopped early: %s" % shorten(result))

    for method in ("generalStrNew", "generalStr"):
        for count in ATTRIBUTE_COUNTS:
            obj, keysmaps = attribute_object(count)
            instances = [Baseline(), FastPython(), Tessivane()]
            for instance in instances:
                instance.keysmaps = keysmaps
            base, quick, mod = (Side(getattr(instance, method), (obj,)) for instance in instances)
            cases.append(Case("%s, %s attributes" % (method, format(count, ",")), method, count,
                              STR_TARGET, STR_FAST_TARGET, baseline=base, fast=quick, module=mod,
                              check=check_finished))

    for count, target, fast_target in DEFINITION_LINES:
        source = definition_file(tmp, count)
        name = "Gen%d" % count
        sides = {}
        for side, instance in zip(SIDES, (Baseline(), FastPython(), Tessivane())):
            directory = os.path.join(tmp, "%s-%d" % (side, count))
            os.mkdir(directory)
            sides[side] = Side(instance.generalPy, (source, name, directory),
                               lambda i=instance, d=directory, n=name: class_file(i, d, n))

        def check_lines(outcome, count=count):
            if outcome[0] is None or len(outcome[2]) != count:
                raise AssertionError("generalPy stopped after %d of %d lines" % (len(outcome[2]), count))
        cases.append(Case("generalPy, %s lines" % format(count, ","), "generalPy", count, target, fast_target,
                          baseline=sides["baseline"], fast=sides["fast"], module=sides["module"],
                          check=check_lines))
    return cases


def check_case(case):
    """One call of each side: the module must give what the baseline gives, the fast peer what the module gives."""
    expected = case.baseline.run()
    case.check(expected)
    module = case.module.run()
    check_equal(case.label, "module", "baseline", expected, module)
    check_equal(case.label, "fast peer", "module", module, case.fast.run())
    if case.method == "generalPy":
        check_equal(case.label, "fast peer's write calls", "baseline's",
                    write_calls(case.baseline, baseline), write_calls(case.fast, fast))


def main():
    parser = argparse.ArgumentParser(description="Time kelvora.Tessivane against its plain-Python peers.")
    parser.add_argument("--quick", action="store_true", help="a short smoke run")
    parser.add_argument("--json", metavar="FILE", help="also write the figures to FILE")
    options = parser.parse_args()
    repeats, least, import_runs, memory_mb = (5, 0.004, 5, 20) if options.quick else (21, 0.08, 21, 200)

    rng = random.Random(6)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        cases = build_cases(rng, tmp)
        for number, case in enumerate(cases, 1):
            progress("[%d/%d] %s" % (number, len(cases), case.label))
            check_case(case)
            base_time, fast_time, mod_time = time_sides(
                [make_timer(case.baseline), make_timer(case.fast), make_timer(case.module)], repeats, least)
            rows.append({
                "case": case.label, "method": case.method, "size": case.size,
                "baseline_s": base_time, "fast_s": fast_time, "module_s": mod_time,
                "vs_baseline": {"ratio": base_time / mod_time, "target": case.target,
                                "met": base_time / mod_time >= case.target},
                "vs_fast": {"ratio": fast_time / mod_time, "target": case.fast_target,
                            "met": fast_time / mod_time >= case.fast_target},
            })

        progress("[import] %d fresh interpreters" % (3 * import_runs))
        imported = import_time(import_runs)

    memory = []
    for method in MEMORY_METHODS:
        progress("[memory] %s, %d MB text, %d fresh processes" % (method, memory_mb, len(SIDES)))
        memory.append(memory_case(method, memory_mb))

    # Time per attribute at 10,000 over that at 10.
    per_attribute = {}
    scale = ATTRIBUTE_COUNTS[0] / ATTRIBUTE_COUNTS[-1]
    for method in ("generalStrNew", "generalStr"):
        small = next(r for r in rows if r["method"] == method and r["size"] == ATTRIBUTE_COUNTS[0])
        large = next(r for r in rows if r["method"] == method and r["size"] == ATTRIBUTE_COUNTS[-1])
        entry = {side: large[side + "_s"] / small[side + "_s"] * scale for side in SIDES}
        entry.update(target=PER_ATTRIBUTE_TARGET, met=entry["module"] <= PER_ATTRIBUTE_TARGET)
        large["per_attribute"] = entry["module"]
        per_attribute[method] = entry

    print_table(rows, per_attribute, imported, memory, options.quick)
    if options.json:
        with open(options.json, "w") as f:
            json.dump({"python": sys.version, "quick": options.quick, "repeats": repeats,
                       "cases": rows, "per_attribute_10000_vs_10": per_attribute, "import": imported,
                       "memory": {"text_mb": memory_mb, "cases": memory}},
                      f, indent=2)
            f.write("\n")


def print_columns(header, lines, left):
    """`left`: indexes of the columns aligned left; the others are aligned right."""
    widths = [max(len(line[k]) for line in lines + [header]) for k in range(len(header))]
    for line in [header] + lines:
        print("  ".join(cell.ljust(w) if k in left else cell.rjust(w)
                        for k, (cell, w) in enumerate(zip(line, widths))).rstrip())


def print_table(rows, per_attribute, imported, memory, quick):
    header = ("case", "baseline", "fast", "module", "base/mod", "target", "", "fast/mod", "target", "",
              "per-attr 10k/10")
    lines = []
    for row in rows:
        per_attr = ""
        if "per_attribute" in row:
            per_attr = "%.2f (<= %.1f) %s" % (row["per_attribute"], PER_ATTRIBUTE_TARGET,
                                             mark(row["per_attribute"] <= PER_ATTRIBUTE_TARGET))
        vs_base, vs_fast = row["vs_baseline"], row["vs_fast"]
        lines.append((row["case"], format_time(row["baseline_s"]), format_time(row["fast_s"]),
                      format_time(row["module_s"]),
                      "%.3f" % vs_base["ratio"], ">= %.1f" % vs_base["target"], mark(vs_base["met"]),
                      "%.3f" % vs_fast["ratio"], ">= %.1f" % vs_fast["target"], mark(vs_fast["met"]),
                      per_attr))
    print("kelvora.Tessivane against the plain-Python baseline and fast peer%s"
          " (medians; ratios = peer / module)" % (", quick run" if quick else ""))
    print_columns(header, lines, left={0, 6, 9, 10})
    for method, entry in per_attribute.items():
        print("%s time per attribute, 10,000 vs 10: module %.2f, baseline %.2f, fast %.2f"
              % (method, entry["module"], entry["baseline"], entry["fast"]))
    cumulative = imported["importtime_cumulative_s"]
    print("import kelvora.Tessivane in a fresh interpreter: %s (start with import %s, bare start %s)%s"
          % (format_time(imported["import_s"]), format_time(imported["start_with_import_s"]),
             format_time(imported["bare_start_s"]),
             "; -X importtime: %s" % format_time(cumulative) if cumulative is not None else ""))

    print()
    print("memory: extra peak resident size of one call, each side in a fresh process"
          " (ratio = extra peak / finished value list; limit for the module <= %.1f)" % MEMORY_LIMIT)
    header = ("case", "value", "finished", "baseline", "fast", "module", "limit", "")
    lines = []
    for entry in memory:
        cells = []
        for side in SIDES:
            figures = entry["sides"][side]
            cells.append("%.0f MB (%.2fx)" % (figures["extra_peak_bytes"] / MB, figures["ratio"]))
        lines.append(("%s, one %.0f MB string value" % (entry["method"], entry["value_bytes"] / MB),
                      "%.0f MB" % (entry["value_bytes"] / MB), "%.0f MB" % (entry["finished_bytes"] / MB),
                      *cells, "<= %.1fx" % entry["limit"], mark(entry["met"])))
    print_columns(header, lines, left={0, 7})
    for entry in memory:
        module = entry["sides"]["module"]
        print("%s: extra peak %.0f MB for a %.0f MB text (%.2fx) %s"
              % (entry["method"], module["extra_peak_bytes"] / MB, entry["finished_bytes"] / MB,
                 module["ratio"], mark(entry["met"])))


if __name__ == "__main__":
    main()
