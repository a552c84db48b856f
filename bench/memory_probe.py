"""One call of generalStr or generalStrNew on a large text value, in a process of its own.

Usage: python bench/memory_probe.py baseline|fast|module generalStr|generalStrNew MEGABYTES

Prints one JSON line: the peak resident size just before and just after the call, the sizes of
the value and of the finished value list, and digests of both result texts.
"""

import hashlib
import json
import random
import resource
import sys


class Record:
    pass


def peak_bytes():
    # ru_maxrss is in KiB on Linux.
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def large_text(megabytes):
    # A 64 KiB block of letters, spaces and a few double quotes, repeated: one allocation.
    rng = random.Random(11)
    alphabet = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\""
    weights = [4] * 26 + [12] + [1] * 36 + [1]
    block = "".join(rng.choices(alphabet, weights, k=1 << 16))
    return block * (megabytes << 4)


def make_instance(side):
    if side == "baseline":
        from baseline import Baseline
        return Baseline()
    if side == "fast":
        from fast import FastPython
        return FastPython()
    from kelvora.Tessivane import Tessivane
    return Tessivane()


def main():
    side, method, megabytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
    instance = make_instance(side)
    instance.keysmaps = {"value": "string"}
    call = getattr(instance, method)
    obj = Record()
    obj.value = large_text(megabytes)

    before = peak_bytes()
    result = call(obj)
    after = peak_bytes()

    print(json.dumps({
        "side": side,
        "method": method,
        "value_bytes": len(obj.value),
        "finished_bytes": len(result[1]),
        "peak_before_bytes": before,
        "peak_after_bytes": after,
        "columns_sha256": hashlib.sha256(result[0].encode()).hexdigest(),
        "values_sha256": hashlib.sha256(result[1].encode()).hexdigest(),
    }))


if __name__ == "__main__":
    main()
