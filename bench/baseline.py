"""The four methods of kelvora.Tessivane written in plain Python, as the benchmark's baseline.

Each method takes the same steps as the module's, with the same lookups and calls in the
same order, so the timings compare like with like.
"""

import os
import re

# Texts that "int" and "bool" values may be written as without quotes.
_BARE_NUMBER = re.compile(r"[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?", re.ASCII)


def _is_same_file(fa, path):
    # The open definition file against the class-file path; a missing path is another file.
    try:
        fileno = fa.fileno
    except AttributeError:
        return False
    try:
        other = os.stat(path)
    except (OSError, ValueError):
        return False
    own = os.fstat(fileno())
    return own.st_dev == other.st_dev and own.st_ino == other.st_ino


def _literal_text(text):
    # A number or a truth word as it stands, anything else as a quoted text.
    if _BARE_NUMBER.fullmatch(text) is not None or text.lower() in ("true", "false"):
        return text
    return "\"" + text.replace("\"", "\"\"") + "\""


class Baseline:
    def __init__(self):
        self.classname = 0
        self.keysmaps = 0

    def removesapce(self, i):
        i = str(i).replace("  ", " ").replace("\t", " ")
        while i.find("  ") >= 0:
            i = str(i).replace("  ", " ").replace("\t", " ")
        return i

    def generalPy(self, filename, objecname, dir):
        try:
            self.classname = objecname
            fa = open("%s" % filename)
            path = "%s/%s.py" % (dir, self.classname)
            if _is_same_file(fa, path):
                return None
            fb = open(path, "w")
            fb.write("class %s:\n" % self.classname)
            fb.write("\tdef __init__(self):\n")
            meth = []
            self.keysmaps = {}
            for i in fa.readlines():
                i = self.removesapce(i.strip())
                attr = i.strip().split(" ")[0]
                type = i.strip().split(" ")[1]
                attr = self.removesapce(attr)
                type = self.removesapce(type)
                self.keysmaps[attr] = type
                fb.write("\t\tself.%s=None\n" % attr)
                meth.append(attr)
            for i in meth:
                fb.write("\tdef set%s(self,%s):\n" % (i, i))
                fb.write("\t\tself.%s=%s\n" % (i, i))
                fb.write("\tdef get%s(self):\n" % i)
                fb.write("\t\treturn self.%s\n" % i)
            fa.close()
            fb.close()
        except BaseException:
            pass
        return None

    def generalStr(self, ss):
        keysstr = ""
        valuesstr = ""
        try:
            for key, value in vars(ss).items():
                keysstr = keysstr + ",\"" + key.replace("\"", "\"\"") + "\""
                if str(self.keysmaps[key]).lower() == "int":
                    if value == None:
                        valuesstr = valuesstr + "," + "NULL"
                    else:
                        valuesstr = valuesstr + "," + _literal_text(str(value))
                elif str(self.keysmaps[key]).lower() == "string":
                    if value == None:
                        valuesstr = valuesstr + "," + "NULL"
                    else:
                        valuesstr = valuesstr + "," + "\"" + str(value).replace("\"", "\"\"") + "\""
                elif str(self.keysmaps[key]).lower() == "bool":
                    if value == None:
                        valuesstr = valuesstr + "," + "NULL"
                    else:
                        valuesstr = valuesstr + "," + _literal_text(str(value))
                elif str(self.keysmaps[key]).lower() == "numeric":
                    if value == None:
                        valuesstr = valuesstr + "," + "NULL"
                    else:
                        valuesstr = valuesstr + "," + str(int(value))
            keysstr = "(" + keysstr.strip(",") + ")"
            valuesstr = "(" + valuesstr.strip(",") + ")"
        except BaseException:
            pass
        return (keysstr, valuesstr)

    def generalStrNew(self, ss):
        news = vars(ss)
        keysstr = ""
        valuesstr = ""
        for key in news.keys():
            keysstr = keysstr + "\",\"" + key.replace("\"", "\"\"")
            if news[key] == None:
                valuesstr = valuesstr + "," + "NULL"
            elif type(news[key]).__name__ == "int":
                valuesstr = valuesstr + "," + str(news[key])
            elif type(news[key]).__name__ == "str":
                valuesstr = valuesstr + ",\"" + str(news[key]).replace("\"", "\"\"") + "\""
        keysstr = "(\"" + keysstr.strip("\",") + "\")"
        valuesstr = "(" + valuesstr.strip(",") + ")"
        return (keysstr, valuesstr)
