"""The four methods of kelvora.Tessivane in plain Python written for speed, the benchmark's second peer.

Unlike baseline.py, these do not follow the module's steps: they aim at the same output on
ordinary inputs (str names; int, str, None, float and bool values; definition lines of words
separated by spaces and tabs) by the quickest means that plain Python offers.
"""

import os
import re

# Texts that "int" and "bool" values may be written as without quotes.
_bare_number = re.compile(r"[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?", re.ASCII).fullmatch

# How generalStr writes a value, by its lower-cased declared type; 0: no value entry.
_LITERAL, _QUOTED, _NUMERIC = 1, 2, 3
_KINDS = {"int": _LITERAL, "bool": _LITERAL, "string": _QUOTED, "numeric": _NUMERIC}
_kind_by_declared = {}


def _kind(declared):
    if type(declared) is not str:
        return _KINDS.get(str(declared).lower(), 0)
    kind = _kind_by_declared[declared] = _KINDS.get(declared.lower(), 0)
    return kind


def _literal_text(text):
    # A number or a truth word as it stands, anything else as a quoted text.
    if _bare_number(text) is not None or text.lower() in ("true", "false"):
        return text
    return '"' + text.replace('"', '""') + '"'


def _is_same_file(fa, path):
    try:
        other = os.stat(path)
    except (OSError, ValueError):
        return False
    return os.path.samestat(os.fstat(fa.fileno()), other)


class FastPython:
    def __init__(self):
        self.classname = 0
        self.keysmaps = 0

    def removesapce(self, i):
        text = i if type(i) is str else str(i)
        if "\t" in text:
            text = text.replace("\t", " ")
        while "  " in text:
            text = text.replace("  ", " ")
        return text

    def generalPy(self, filename, objecname, dir):
        try:
            self.classname = objecname
            with open(f"{filename}") as fa:
                path = f"{dir}/{objecname}.py"
                if _is_same_file(fa, path):
                    return None
                with open(path, "w") as fb:
                    write = fb.write
                    write(f"class {objecname}:\n")
                    write("\tdef __init__(self):\n")
                    names = []
                    add_name = names.append
                    keysmaps = self.keysmaps = {}
                    for line in fa.readlines():
                        words = line.split()
                        attr = words[0]
                        keysmaps[attr] = words[1]
                        write(f"\t\tself.{attr}=None\n")
                        add_name(attr)
                    for attr in names:
                        write(f"\tdef set{attr}(self,{attr}):\n")
                        write(f"\t\tself.{attr}={attr}\n")
                        write(f"\tdef get{attr}(self):\n")
                        write(f"\t\treturn self.{attr}\n")
        except BaseException:
            pass
        return None

    def generalStr(self, ss):
        columns = []
        values = []
        try:
            keysmaps = self.keysmaps
            kinds = _kind_by_declared
            add_column = columns.append
            add_value = values.append
            for key, value in vars(ss).items():
                add_column('"' + key.replace('"', '""') + '"')
                declared = keysmaps[key]
                kind = kinds.get(declared) if type(declared) is str else None
                if kind is None:
                    kind = _kind(declared)
                if not kind:
                    continue
                if value is None:
                    add_value("NULL")
                elif kind == _LITERAL:
                    value_type = type(value)
                    if value_type is int or value_type is bool:
                        add_value(str(value))
                    else:
                        add_value(_literal_text(value if value_type is str else str(value)))
                elif kind == _QUOTED:
                    add_value('"' + (value if type(value) is str else str(value)).replace('"', '""') + '"')
                else:
                    add_value(str(int(value)))
        except BaseException:
            # Unfinished: the entries so far, each behind a comma, without parentheses.
            return ("," + ",".join(columns) if columns else "",
                    "," + ",".join(values) if values else "")
        return f"({','.join(columns)})", f"({','.join(values).strip(',')})"

    def generalStrNew(self, ss):
        news = vars(ss)
        keys = '","'.join([key.replace('"', '""') for key in news]).strip('",')
        values = ",".join(["NULL" if value is None
                           else str(value) if type(value) is int
                           else '"' + value.replace('"', '""') + '"'
                           for value in news.values()
                           if value is None or type(value) is int or type(value) is str])
        return f'("{keys}")', f"({values.strip(',')})"
