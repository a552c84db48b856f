"""Times the methods of kelvora.Tessivane against the plain-Python baseline in baseline.py.

Usage: python bench/run.py [--quick] [--json FILE]
"""

import argparse
import json
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import timeit

from baseline import Baseline

try:
    from kelvora.Tessivane import Tessivane
except ImportError as exc:
    sys.exit("cannot import kelvora.Tessivane (%s); install the package into this interpreter first" % exc)


# case targets: least ratio baseline / module
REMOVESAPCE_SIZES = [("short line", 2.0), ("200-character line", 2.0), ("1 MB text", 1.0)]
ATTRIBUTE_COUNTS = [10, 1000, 10000]
STR_TARGET = 2.0
PER_ATTRIBUTE_TARGET = 1.5  # most time per attribute at 10,000 over that at 10
DEFINITION_LINES = [(10, 1.1), (10000, 1.5)]


class Record:
    pass


def progress(text):
    print(text, file=sys.stderr, flush=True)


def formatTime(seconds):
    if seconds is None:
        return "-"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return "%.3g %s" % (seconds / scale, unit)
    return "%.3g ns" % (seconds / 1e-9)


# ---- inputs ----

def whitespaceText(rng, length, lineEnds):
    words = ["name", "string", "int", "id", "value", "x", "attribute", "numeric", "bool", "a1"]
    gaps = [" ", " ", "  ", "\t", " \t ", "    ", "\t\t", "   \t  ", " " * 9, "\t \t"]
    if lineEnds:
        gaps += ["\n", "  \n\t"]
    parts = []
    size = 0
    while size < length:
        word = rng.choice(words)
        gap = rng.choice(gaps)
        parts.append(word)
        parts.append(gap)
        size += len(word) + len(gap)
    return "".join(parts)[:length]


def attributeObject(count):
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


def definitionFile(directory, count):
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

def classFile(instance, directory, name):
    """What a generalPy call leaves: the class file's bytes, classname and keysmaps."""
    try:
        with open(os.path.join(directory, name + ".py"), "rb") as f:
            content = f.read()
    except FileNotFoundError:
        content = None
    keysmaps = instance.keysmaps
    return content, instance.classname, list(keysmaps.items()) if isinstance(keysmaps, dict) else keysmaps


def checkEqual(case, expected, actual):
    if expected != actual:
        raise AssertionError("%s: module result differs from baseline:\n  baseline %s\n  module   %s"
                             % (case, shorten(expected), shorten(actual)))


def shorten(value):
    text = repr(value)
    return text if len(text) <= 300 else text[:300] + "..."


# ---- timing ----

def makeTimer(func, args):
    names = ["a%d" % k for k in range(len(args))]
    namespace = {"_f": func}
    namespace.update(("_" + n, a) for n, a in zip(names, args))
    setup = "; ".join(["f = _f"] + ["%s = _%s" % (n, n) for n in names])
    return timeit.Timer("f(%s)" % ", ".join(names), setup=setup, globals=namespace)


def loopCount(timer, least):
    """How many calls make one repeat last at least `least` seconds."""
    number = 1
    while True:
        spent = timer.timeit(number)
        if spent >= least / 10 or number >= 10 ** 7:
            return max(1, int(number * least / max(spent, 1e-9)))
        number *= 10


def timePair(baselineTimer, moduleTimer, repeats, least):
    """Median seconds per call of both, their repeats interleaved so drift hits both alike."""
    baselineNumber = loopCount(baselineTimer, least)
    moduleNumber = loopCount(moduleTimer, least)
    baselineTimes = []
    moduleTimes = []
    for _ in range(repeats):
        baselineTimes.append(baselineTimer.timeit(baselineNumber) / baselineNumber)
        moduleTimes.append(moduleTimer.timeit(moduleNumber) / moduleNumber)
    return statistics.median(baselineTimes), statistics.median(moduleTimes)


def importTime(runs):
    """Median wall time of importing the module in a fresh interpreter, less a bare start."""
    code = "import kelvora.Tessivane"
    bare = []
    loaded = []
    own = []
    with tempfile.TemporaryDirectory() as cwd:
        for _ in range(runs):
            for command, times in (("pass", bare), (code, loaded)):
                timer = timeit.default_timer()
                subprocess.run([sys.executable, "-c", command], cwd=cwd, check=True)
                times.append(timeit.default_timer() - timer)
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


# ---- the run ----

def buildCases(rng, tmp):
    """(label, method, size, target, baseline call, module call, check) for every case."""
    cases = []

    texts = {
        "short line": "name \t string",
        "200-character line": whitespaceText(rng, 200, False),
        "1 MB text": whitespaceText(rng, 1 << 20, True),
    }
    base = Baseline()
    mod = Tessivane()
    for label, target in REMOVESAPCE_SIZES:
        text = texts[label]

        def check(result, text=text):
            if "  " in result or "\t" in result:
                raise AssertionError("removesapce left a run of white space")
        cases.append(("removesapce, " + label, "removesapce", len(text), target,
                      (base.removesapce, (text,)), (mod.removesapce, (text,)), check))

    for method in ("generalStrNew", "generalStr"):
        for count in ATTRIBUTE_COUNTS:
            obj, keysmaps = attributeObject(count)
            base = Baseline()
            mod = Tessivane()
            base.keysmaps = keysmaps
            mod.keysmaps = keysmaps

            def check(result):
                if not (result[0].startswith("(") and result[1].startswith("(")):
                    raise AssertionError("the run stopped early: %s" % shorten(result))
            cases.append(("%s, %s attributes" % (method, format(count, ",")), method, count, STR_TARGET,
                          (getattr(base, method), (obj,)), (getattr(mod, method), (obj,)), check))

    for count, target in DEFINITION_LINES:
        source = definitionFile(tmp, count)
        baseDir = os.path.join(tmp, "baseline-%d" % count)
        modDir = os.path.join(tmp, "module-%d" % count)
        os.mkdir(baseDir)
        os.mkdir(modDir)
        base = Baseline()
        mod = Tessivane()
        name = "Gen%d" % count

        def check(outcome, count=count):
            if outcome[0] is None or len(outcome[2]) != count:
                raise AssertionError("generalPy stopped after %d of %d lines" % (len(outcome[2]), count))
        cases.append(("generalPy, %s lines" % format(count, ","), "generalPy", count, target,
                      (base.generalPy, (source, name, baseDir)), (mod.generalPy, (source, name, modDir)),
                      check, (lambda b=base, d=baseDir, n=name: classFile(b, d, n)),
                      (lambda m=mod, d=modDir, n=name: classFile(m, d, n))))
    return cases


def main():
    parser = argparse.ArgumentParser(description="Time kelvora.Tessivane against its plain-Python baseline.")
    parser.add_argument("--quick", action="store_true", help="a short smoke run")
    parser.add_argument("--json", metavar="FILE", help="also write the figures to FILE")
    options = parser.parse_args()
    repeats, least, importRuns = (5, 0.004, 5) if options.quick else (21, 0.08, 21)

    rng = random.Random(6)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        cases = buildCases(rng, tmp)
        for number, case in enumerate(cases, 1):
            label, method, size, target, (baseFunc, baseArgs), (modFunc, modArgs), check = case[:7]
            progress("[%d/%d] %s" % (number, len(cases), label))
            row = {"case": label, "method": method, "size": size, "target": target,
                   "baseline_s": None, "module_s": None, "ratio": None, "met": None, "skipped": None}
            rows.append(row)

            # One call of each first: the module must give what the baseline gives.
            expected = baseFunc(*baseArgs)
            try:
                actual = modFunc(*modArgs)
            except NotImplementedError:
                row["skipped"] = "module method raises NotImplementedError"
                progress("    skipped: %s.%s raises NotImplementedError" % ("Tessivane", method))
                continue
            if len(case) > 7:
                expected, actual = case[7](), case[8]()
            check(expected)
            checkEqual(label, expected, actual)

            baseTime, modTime = timePair(makeTimer(baseFunc, baseArgs), makeTimer(modFunc, modArgs),
                                         repeats, least)
            row.update(baseline_s=baseTime, module_s=modTime, ratio=baseTime / modTime,
                       met=baseTime / modTime >= target)

        progress("[import] %d fresh interpreters" % (3 * importRuns))
        imported = importTime(importRuns)

    # Time per attribute at 10,000 over that at 10.
    perAttribute = {}
    for method in ("generalStrNew", "generalStr"):
        small = next(r for r in rows if r["method"] == method and r["size"] == ATTRIBUTE_COUNTS[0])
        large = next(r for r in rows if r["method"] == method and r["size"] == ATTRIBUTE_COUNTS[-1])
        entry = {"target": PER_ATTRIBUTE_TARGET, "module": None, "baseline": None, "met": None}
        if small["module_s"] and large["module_s"]:
            scale = ATTRIBUTE_COUNTS[0] / ATTRIBUTE_COUNTS[-1]
            entry["module"] = large["module_s"] / small["module_s"] * scale
            entry["baseline"] = large["baseline_s"] / small["baseline_s"] * scale
            entry["met"] = entry["module"] <= PER_ATTRIBUTE_TARGET
            large["per_attribute"] = entry["module"]
        perAttribute[method] = entry

    printTable(rows, perAttribute, imported, options.quick)
    if options.json:
        with open(options.json, "w") as f:
            json.dump({"python": sys.version, "quick": options.quick, "repeats": repeats,
                       "cases": rows, "per_attribute_10000_vs_10": perAttribute, "import": imported},
                      f, indent=2)
            f.write("\n")


def printTable(rows, perAttribute, imported, quick):
    header = ("case", "baseline", "module", "ratio", "target", "", "per-attr 10k/10")
    lines = []
    for row in rows:
        if row["skipped"]:
            lines.append((row["case"], "-", "-", "-", ">= %.1f" % row["target"], "skipped", ""))
            continue
        perAttr = ""
        if "per_attribute" in row:
            perAttr = "%.2f (<= %.1f) %s" % (row["per_attribute"], PER_ATTRIBUTE_TARGET,
                                            "ok" if row["per_attribute"] <= PER_ATTRIBUTE_TARGET else "MISS")
        lines.append((row["case"], formatTime(row["baseline_s"]), formatTime(row["module_s"]),
                      "%.3f" % row["ratio"], ">= %.1f" % row["target"], "ok" if row["met"] else "MISS", perAttr))
    widths = [max(len(line[k]) for line in lines + [header]) for k in range(len(header))]
    print("kelvora.Tessivane against the plain-Python baseline%s (medians; ratio = baseline / module)"
          % (", quick run" if quick else ""))
    for line in [header] + lines:
        print("  ".join(cell.ljust(w) if k == 0 else cell.rjust(w) if k < 5 else cell.ljust(w)
                        for k, (cell, w) in enumerate(zip(line, widths))).rstrip())
    for method, entry in perAttribute.items():
        if entry["baseline"] is not None:
            print("%s time per attribute, 10,000 vs 10: module %.2f, baseline %.2f"
                  % (method, entry["module"], entry["baseline"]))
    cumulative = imported["importtime_cumulative_s"]
    print("import kelvora.Tessivane in a fresh interpreter: %s (start with import %s, bare start %s)%s"
          % (formatTime(imported["import_s"]), formatTime(imported["start_with_import_s"]),
             formatTime(imported["bare_start_s"]),
             "; -X importtime: %s" % formatTime(cumulative) if cumulative is not None else ""))


if __name__ == "__main__":
    main()
