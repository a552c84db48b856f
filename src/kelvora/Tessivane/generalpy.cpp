// generalPy: the source of a class with a setter and a getter per attribute, written from a
// definition file. Every error of the work is discarded; the call always returns None.
#include <utility>

#include "bodies.hpp"
#include "operations.hpp"
#include "state.hpp"

namespace tessivane {

namespace {

// The locals of one call, released in this order once a failure has been discarded.
struct Locals {
    Ref fa;
    Ref fb;
    Ref meth;
    Ref i;
    Ref attr;
    Ref type;

    ~Locals() {
        fa.reset();
        fb.reset();
        meth.reset();
        i.reset();
        attr.reset();
        type.reset();
    }
};

// "%" with one fill: the operand itself on the right, so a tuple supplies the fills itself;
// an instance of a proper subclass of str goes through the full remainder, so that its
// reflected operator can answer.
PyObject* formatOne(PyObject* format, PyObject* operand) {
    if (PyUnicode_Check(operand) && !PyUnicode_CheckExact(operand))
        return PyNumber_Remainder(format, operand);
    return PyUnicode_Format(format, operand);
}

// "%" with two fills, given as a new two-item tuple.
PyObject* formatTwo(PyObject* format, PyObject* first, PyObject* second) {
    Ref fills = Ref::steal(PyTuple_Pack(2, first, second));
    if (!fills) return nullptr;
    return PyUnicode_Format(format, fills.get());
}

// "%" of a class-file format with exact str fills. Those formats hold "%s" directives only,
// and "%s" of an exact str is its own text, so the line is the format's pieces and the fills
// joined, as PyUnicode_Format would give it; a format with any other directive is formatted
// by the interpreter.
PyObject* formatExact(PyObject* format, PyObject* first, PyObject* second) {
    PyObject* fills[] = {first, second};
    const int count = second ? 2 : 1;
    const Py_ssize_t formatLength = PyUnicode_GET_LENGTH(format);
    const int kind = PyUnicode_KIND(format);
    const void* data = PyUnicode_DATA(format);
    Py_ssize_t directives[2];
    int found = 0;
    for (Py_ssize_t k = 0; k < formatLength; ++k) {
        if (PyUnicode_READ(kind, data, k) != '%') continue;
        if (found == count || k + 1 >= formatLength || PyUnicode_READ(kind, data, k + 1) != 's') {
            found = -1;
            break;
        }
        directives[found++] = k++;
    }
    if (found != count) return second ? formatTwo(format, first, second) : formatOne(format, first);

    Py_ssize_t length = formatLength - 2 * count;
    Py_UCS4 maxChar = PyUnicode_MAX_CHAR_VALUE(format);
    for (int n = 0; n < count; ++n) {
        length += PyUnicode_GET_LENGTH(fills[n]);
        if (PyUnicode_MAX_CHAR_VALUE(fills[n]) > maxChar) maxChar = PyUnicode_MAX_CHAR_VALUE(fills[n]);
    }
    Ref line = Ref::steal(PyUnicode_New(length, maxChar));
    if (!line) return nullptr;
    Py_ssize_t to = 0, from = 0;
    for (int n = 0; n < count; ++n) {
        if (PyUnicode_CopyCharacters(line.get(), to, format, from, directives[n] - from) < 0) {
            return nullptr;
        }
        to += directives[n] - from;
        from = directives[n] + 2;
        Py_ssize_t fillLength = PyUnicode_GET_LENGTH(fills[n]);
        if (PyUnicode_CopyCharacters(line.get(), to, fills[n], 0, fillLength) < 0) return nullptr;
        to += fillLength;
    }
    if (PyUnicode_CopyCharacters(line.get(), to, format, from, formatLength - from) < 0) {
        return nullptr;
    }
    return line.release();
}

// Calls the looked-up `write` with `text`; its result is dropped. 0, or -1 with the error set.
int writeText(PyObject* write, PyObject* text) {
    Ref written = Ref::steal(callOneArg(write, text));
    return written ? 0 : -1;
}

// Looks `name` up on `args[0]` and calls it with the `count` arguments after it, without
// making a bound method. A new reference, or null.
PyObject* callMethod(PyObject* name, PyObject** args, size_t count) {
    return PyObject_VectorcallMethod(name, args, (count + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     nullptr);
}

// Looks `name` up on `obj` and calls it with no arguments. A new reference, or null.
PyObject* callMethodNoArgs(PyObject* obj, PyObject* name) {
    PyObject* args[] = {obj};
    return callMethod(name, args, 0);
}

// One line of the class file: `write` looked up on `fb`, then `format` filled with `first`
// alone, or with `first` and `second` when `second` is given, then the call of `write`.
// 0, or -1 with the error set.
int writeLine(PyObject* fb, PyObject* format, PyObject* first, PyObject* second = nullptr) {
    // Exact str fills are formatted without running any code of their own, so the text may be
    // made before `write` is looked up, and the lookup and call go together.
    if (PyUnicode_CheckExact(first) && (!second || PyUnicode_CheckExact(second))) {
        Ref text = Ref::steal(formatExact(format, first, second));
        if (!text) return -1;
        PyObject* args[] = {fb, text.get()};
        Ref written = Ref::steal(callMethod(moduleState.str_write, args, 1));
        return written ? 0 : -1;
    }

    Ref write = Ref::steal(PyObject_GetAttr(fb, moduleState.str_write));
    if (!write) return -1;
    Ref text = Ref::steal(second ? formatTwo(format, first, second) : formatOne(format, first));
    if (!text) return -1;
    return writeText(write.get(), text.get());
}

// Item `index` of `words` (item access with an integer key, as `words[index]`).
PyObject* wordAt(PyObject* words, Py_ssize_t index) {
    if (PyList_CheckExact(words) && index < PyList_GET_SIZE(words)) {
        return Py_NewRef(PyList_GET_ITEM(words, index));
    }
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    if (!key) return nullptr;
    return PyObject_GetItem(words, key.get());
}

// Word `index` of `line`: its own strip, then split by " " on what that gives, then the item.
PyObject* wordOf(PyObject* line, Py_ssize_t index) {
    Ref stripped = Ref::steal(callMethodNoArgs(line, moduleState.str_strip));
    if (!stripped) return nullptr;
    Ref split = Ref::steal(PyObject_GetAttr(stripped.get(), moduleState.str_split));
    if (!split) return nullptr;
    Ref words = Ref::steal(callOneArg(split.get(), moduleState.str_space));
    if (!words) return nullptr;
    return wordAt(words.get(), index);
}

// `strip` of an exact str, which is str.strip: white space off both ends, then the substring
// (`text` itself when nothing goes), as str.strip makes it. Its call passes one recursion guard.
// A new reference, or null with the error set.
PyObject* strippedExact(PyObject* text) {
    if (Py_EnterRecursiveCall(guardText)) return nullptr;
    int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t start = 0, end = PyUnicode_GET_LENGTH(text);
    while (start < end && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, start))) ++start;
    while (end > start && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, end - 1))) --end;
    PyObject* stripped = PyUnicode_Substring(text, start, end);
    Py_LeaveRecursiveCall();
    return stripped;
}

// The words of the exact str `line`: its strip, then split by " " on what that gives. The
// split of an exact str is str.split, whose call passes one recursion guard.
PyObject* wordsOfExact(PyObject* line) {
    Ref stripped = Ref::steal(strippedExact(line));
    if (!stripped) return nullptr;
    if (Py_EnterRecursiveCall(guardText)) return nullptr;
    PyObject* words = PyUnicode_Split(stripped.get(), moduleState.str_space, -1);
    Py_LeaveRecursiveCall();
    return words;
}

// Calls the `removesapce` of `self`, looked up afresh so that an override is used, with `text`.
PyObject* removesapceOf(PyObject* self, PyObject* text) {
    PyObject* args[] = {self, text};
    return callMethod(moduleState.str_removesapce, args, 1);
}

// The result of `os.stat` or `os.fstat` called with `arg`, or null: with the error set when the
// call failed, without one when `arg` names no file (FileNotFoundError, NotADirectoryError).
PyObject* statOf(PyObject* os, PyObject* function, PyObject* arg) {
    Ref stat = Ref::steal(PyObject_GetAttr(os, function));
    if (!stat) return nullptr;
    PyObject* result = callOneArg(stat.get(), arg);
    if (result == nullptr && (PyErr_ExceptionMatches(PyExc_FileNotFoundError) ||
                              PyErr_ExceptionMatches(PyExc_NotADirectoryError))) {
        PyErr_Clear();
    }
    return result;
}

// `os.path.normcase(os.path.realpath(path))`.
PyObject* resolvedPath(PyObject* os, PyObject* path) {
    Ref osPath = Ref::steal(PyObject_GetAttr(os, moduleState.str_path));
    if (!osPath) return nullptr;
    PyObject* realArgs[] = {osPath.get(), path};
    Ref real = Ref::steal(PyObject_VectorcallMethod(
        moduleState.str_realpath, realArgs, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!real) return nullptr;
    PyObject* caseArgs[] = {osPath.get(), real.get()};
    return PyObject_VectorcallMethod(moduleState.str_normcase, caseArgs,
                                     2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

// Whether the class file `path` is the definition file `name`, open as `file`: opening it for
// writing would empty it before its lines are read. Asked of the interpreter's os module, so
// that it holds on every platform. The definition file is known by its descriptor (os.fstat),
// or by its name when it has none; two files are one when device and inode agree, and, where
// an inode is 0 (unknown), when their resolved paths agree. A path that names no file is no
// other file. 1 or 0; -1 with the error set when the check itself fails, which is taken as
// "the same file", since the class file may then not be opened safely.
int isDefinitionFile(PyObject* file, PyObject* name, PyObject* path) {
    const ModuleState& ms = moduleState;
    // The interpreter imports os at start-up; the module table is asked first.
    Ref os = Ref::steal(PyImport_GetModule(ms.str_os));
    if (!os && !PyErr_Occurred()) os = Ref::steal(PyImport_Import(ms.str_os));
    if (!os) return -1;

    // The definition file's descriptor; a file without one (no fileno, or one that raises
    // OSError, as in-memory files do) is known by its name.
    Ref descriptor;
    {
        Ref fileno = Ref::steal(PyObject_GetAttr(file, ms.str_fileno));
        if (fileno) descriptor = Ref::steal(callNoArgs(fileno.get()));
        if (!descriptor) {
            if (!PyErr_ExceptionMatches(fileno ? PyExc_OSError : PyExc_AttributeError)) return -1;
            PyErr_Clear();
        }
    }
    Ref opened = Ref::steal(descriptor ? statOf(os.get(), ms.str_fstat, descriptor.get())
                                       : statOf(os.get(), ms.str_stat, name));
    if (!opened) return PyErr_Occurred() ? -1 : 0;
    Ref named = Ref::steal(statOf(os.get(), ms.str_stat, path));
    if (!named) return PyErr_Occurred() ? -1 : 0;

    bool inodesKnown = true;
    for (PyObject* field : {ms.str_st_dev, ms.str_st_ino}) {
        Ref left = Ref::steal(PyObject_GetAttr(opened.get(), field));
        if (!left) return -1;
        Ref right = Ref::steal(PyObject_GetAttr(named.get(), field));
        if (!right) return -1;
        if (field == ms.str_st_ino) {
            int leftKnown = PyObject_IsTrue(left.get());
            if (leftKnown < 0) return -1;
            int rightKnown = PyObject_IsTrue(right.get());
            if (rightKnown < 0) return -1;
            inodesKnown = leftKnown && rightKnown;
            if (!inodesKnown) break;
        }
        int equal = PyObject_RichCompareBool(left.get(), right.get(), Py_EQ);
        if (equal <= 0) return equal;
    }
    if (inodesKnown) return 1;

    Ref left = Ref::steal(resolvedPath(os.get(), name));
    if (!left) return -1;
    Ref right = Ref::steal(resolvedPath(os.get(), path));
    if (!right) return -1;
    return PyObject_RichCompareBool(left.get(), right.get(), Py_EQ);
}

// Steps 2 to 14. 0 when the work is done; -1 when it stopped, mostly with the error set.
int generate(PyObject* self, PyObject* filename, PyObject* objecname, PyObject* dir, Locals& my) {
    // 2. The class name, before any file is touched.
    if (PyObject_SetAttr(self, moduleState.str_classname, objecname) < 0) return -1;

    // 3, 4. The definition file.
    Ref name = Ref::steal(formatOne(moduleState.fmt_s, filename));
    if (!name) return -1;
    my.fa = Ref::steal(callOneArg(builtinOpen, name.get()));
    if (!my.fa) return -1;

    // 5, 6. The class file's path, from the class name read back.
    Ref path;
    {
        Ref classname = Ref::steal(PyObject_GetAttr(self, moduleState.str_classname));
        if (!classname) return -1;
        path = Ref::steal(formatTwo(moduleState.fmt_path, dir, classname.get()));
        if (!path) return -1;
    }

    // A class file that is the definition file stops the call before it is emptied; so does
    // a check that cannot tell.
    if (isDefinitionFile(my.fa.get(), name.get(), path.get()) != 0) return -1;
    name.reset();

    // 7. The class file, created or emptied.
    {
        PyObject* args[] = {path.get(), moduleState.str_w};
        my.fb = Ref::steal(callWithArgs(builtinOpen, args, 2));
        if (!my.fb) return -1;
        path.reset();
    }

    // 8. The class header.
    {
        Ref write = Ref::steal(PyObject_GetAttr(my.fb.get(), moduleState.str_write));
        if (!write) return -1;
        Ref classname = Ref::steal(PyObject_GetAttr(self, moduleState.str_classname));
        if (!classname) return -1;
        Ref text = Ref::steal(formatOne(moduleState.fmt_class, classname.get()));
        if (!text) return -1;
        if (writeText(write.get(), text.get()) < 0) return -1;
    }

    // 9. The __init__ header.
    {
        PyObject* args[] = {my.fb.get(), moduleState.fmt_init};
        Ref written = Ref::steal(callMethod(moduleState.str_write, args, 1));
        if (!written) return -1;
    }

    // 10. The attribute names in line order.
    my.meth = Ref::steal(PyList_New(0));
    if (!my.meth) return -1;

    // 11. A new keysmaps.
    {
        Ref keysmaps = Ref::steal(PyDict_New());
        if (!keysmaps) return -1;
        if (PyObject_SetAttr(self, moduleState.str_keysmaps, keysmaps.get()) < 0) return -1;
    }

    // 12. Every line, read whole before the first is handled.
    {
        Ref lines = Ref::steal(callMethodNoArgs(my.fa.get(), moduleState.str_readlines));
        if (!lines) return -1;
        ItemWalk walk;
        if (walk.start(lines.get()) < 0) return -1;
        for (;;) {
            Ref item;
            int more = walk.next(item);
            if (more < 0) return -1;
            if (more == 0) break;

            // 12.1.
            my.i = std::move(item);

            // 12.2. removesapce is looked up before strip. The strip of an exact str runs
            // nothing that can be seen, so there the lookup may go with the call.
            if (PyUnicode_CheckExact(my.i.get())) {
                Ref stripped = Ref::steal(strippedExact(my.i.get()));
                if (!stripped) return -1;
                Ref normalised = Ref::steal(removesapceOf(self, stripped.get()));
                if (!normalised) return -1;
                my.i = std::move(normalised);
            } else {
                Ref removesapce = Ref::steal(PyObject_GetAttr(self, moduleState.str_removesapce));
                if (!removesapce) return -1;
                Ref stripped = Ref::steal(callMethodNoArgs(my.i.get(), moduleState.str_strip));
                if (!stripped) return -1;
                Ref normalised = Ref::steal(callOneArg(removesapce.get(), stripped.get()));
                if (!normalised) return -1;
                my.i = std::move(normalised);
            }

            // An exact str strips and splits alike each time, and nothing of it can be seen, so
            // the words of steps 12.3 and 12.4 are made once.
            Ref words;
            if (PyUnicode_CheckExact(my.i.get())) {
                words = Ref::steal(wordsOfExact(my.i.get()));
                if (!words) return -1;
            }

            // 12.3. The first word.
            {
                Ref word = Ref::steal(words ? wordAt(words.get(), 0) : wordOf(my.i.get(), 0));
                if (!word) return -1;
                my.attr = std::move(word);
            }

            // 12.4. The second word; a line of one word has none.
            {
                Ref word = Ref::steal(words ? wordAt(words.get(), 1) : wordOf(my.i.get(), 1));
                if (!word) return -1;
                my.type = std::move(word);
            }
            words.reset();

            // 12.5.
            {
                Ref attr = Ref::steal(removesapceOf(self, my.attr.get()));
                if (!attr) return -1;
                my.attr = std::move(attr);
                Ref type = Ref::steal(removesapceOf(self, my.type.get()));
                if (!type) return -1;
                my.type = std::move(type);
            }

            // 12.6. keysmaps read anew for each line.
            {
                Ref keysmaps = Ref::steal(PyObject_GetAttr(self, moduleState.str_keysmaps));
                if (!keysmaps) return -1;
                if (PyObject_SetItem(keysmaps.get(), my.attr.get(), my.type.get()) < 0) return -1;
            }

            // 12.7.
            if (writeLine(my.fb.get(), moduleState.fmt_attrNone, my.attr.get()) < 0) return -1;

            // 12.8.
            if (PyList_Append(my.meth.get(), my.attr.get()) < 0) return -1;
        }
    }

    // 13. A setter and a getter per name, once every line is handled.
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(my.meth.get()); ++k) {
        my.i = Ref::incref(PyList_GET_ITEM(my.meth.get(), k));
        PyObject* name = my.i.get();
        // 13.1.
        if (writeLine(my.fb.get(), moduleState.fmt_setter, name, name) < 0) return -1;
        // 13.2.
        if (writeLine(my.fb.get(), moduleState.fmt_assign, name, name) < 0) return -1;
        // 13.3.
        if (writeLine(my.fb.get(), moduleState.fmt_getter, name) < 0) return -1;
        // 13.4.
        if (writeLine(my.fb.get(), moduleState.fmt_return, name) < 0) return -1;
    }

    // 14. Both files closed, the definition file first.
    {
        Ref closed = Ref::steal(callMethodNoArgs(my.fa.get(), moduleState.str_close));
        if (!closed) return -1;
        closed = Ref::steal(callMethodNoArgs(my.fb.get(), moduleState.str_close));
        if (!closed) return -1;
    }
    return 0;
}

}  // namespace

PyObject* generalPyBody(PyObject* self, PyObject* filename, PyObject* objecname, PyObject* dir) {
    // The locals outlive the work and the noted exception, so that they are released last.
    Locals my;

    // 1. The caller's handled exception.
    HandledException handled;

    // 2 to 14. A failure's exception is taken off the thread and released, then the caller's
    // is put back.
    RecursionGuard guard;
    if (!guard || generate(self, filename, objecname, dir, my) < 0) {
        Ref discarded = Ref::steal(PyErr_GetRaisedException());
        discarded.reset();
        handled.putBack();
    }

    // 15. The noted exception goes with `handled`, then the locals, which close any file
    // still open.
    Py_RETURN_NONE;
}

}  // namespace tessivane
