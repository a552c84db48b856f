// generalPy: the source of a class with a setter and a getter per attribute, written from a
// definition file. Every error of the work is discarded; the call always returns None.
#include <utility>

#include "bodies.hpp"
#include "operations.hpp"
#include "shortcuts.hpp"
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

// One line of the class file: `write` looked up on `fb`, then `format` filled with `first`
// alone, or with `first` and `second` when `second` is given, then the call of `write`.
// 0, or -1 with the error set.
int writeLine(PyObject* fb, const FillFormat& format, PyObject* first,
              PyObject* second = nullptr) {
    // Exact str fills are formatted without running any code, so the text may be made before
    // `write` is looked up, and the lookup and call go together.
    if (PyUnicode_CheckExact(first) && (!second || PyUnicode_CheckExact(second))) {
        Ref text = Ref::steal(formattedLine(format, first, second));
        if (!text) return -1;
        Ref written = Ref::steal(PyObject_CallMethodOneArg(fb, moduleState.str_write, text.get()));
        return written ? 0 : -1;
    }
    Ref write = Ref::steal(PyObject_GetAttr(fb, moduleState.str_write));
    if (!write) return -1;
    Ref text = Ref::steal(formattedLine(format, first, second));
    if (!text) return -1;
    Ref written = Ref::steal(callOneArg(write.get(), text.get()));
    return written ? 0 : -1;
}

// Step 12.2: `removesapce` looked up on `self` (so that an override is used), then `line`
// stripped by its own strip, then the call. The strip of an exact str runs nothing that can
// be seen, so there the lookup may go with the call. A new reference, or null.
PyObject* normalisedLine(PyObject* self, PyObject* line) {
    if (PyUnicode_CheckExact(line)) {
        Ref stripped = Ref::steal(strippedText(line));
        if (!stripped) return nullptr;
        return PyObject_CallMethodOneArg(self, moduleState.str_removesapce, stripped.get());
    }
    Ref removesapce = Ref::steal(PyObject_GetAttr(self, moduleState.str_removesapce));
    if (!removesapce) return nullptr;
    Ref stripped = Ref::steal(strippedText(line));
    if (!stripped) return nullptr;
    return callOneArg(removesapce.get(), stripped.get());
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
    Ref real = Ref::steal(PyObject_CallMethodOneArg(osPath.get(), moduleState.str_realpath, path));
    if (!real) return nullptr;
    return PyObject_CallMethodOneArg(osPath.get(), moduleState.str_normcase, real.get());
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

    // The inodes first: where either is 0, the device says nothing more.
    Ref leftInode = Ref::steal(PyObject_GetAttr(opened.get(), ms.str_st_ino));
    if (!leftInode) return -1;
    Ref rightInode = Ref::steal(PyObject_GetAttr(named.get(), ms.str_st_ino));
    if (!rightInode) return -1;
    int leftKnown = PyObject_IsTrue(leftInode.get());
    if (leftKnown < 0) return -1;
    int rightKnown = PyObject_IsTrue(rightInode.get());
    if (rightKnown < 0) return -1;
    if (leftKnown && rightKnown) {
        Ref leftDevice = Ref::steal(PyObject_GetAttr(opened.get(), ms.str_st_dev));
        if (!leftDevice) return -1;
        Ref rightDevice = Ref::steal(PyObject_GetAttr(named.get(), ms.str_st_dev));
        if (!rightDevice) return -1;
        int sameDevice = PyObject_RichCompareBool(leftDevice.get(), rightDevice.get(), Py_EQ);
        if (sameDevice <= 0) return sameDevice;
        return PyObject_RichCompareBool(leftInode.get(), rightInode.get(), Py_EQ);
    }

    Ref left = Ref::steal(resolvedPath(os.get(), name));
    if (!left) return -1;
    Ref right = Ref::steal(resolvedPath(os.get(), path));
    if (!right) return -1;
    return PyObject_RichCompareBool(left.get(), right.get(), Py_EQ);
}

// Step 12 for one definition line `item`: its two words recorded in `keysmaps` and the
// attribute line written. 0, or -1 (a line of fewer than two words among the causes).
int handleLine(PyObject* self, Locals& my, Ref item) {
    // 12.1. i is the line.
    my.i = std::move(item);

    // 12.2. i stripped and normalised by the instance's removesapce.
    {
        Ref normalised = Ref::steal(normalisedLine(self, my.i.get()));
        if (!normalised) return -1;
        my.i = std::move(normalised);
    }

    // 12.3, 12.4. The first and the second word; a line of one word has no second.
    {
        LineWords words(my.i.get());
        Ref attr = Ref::steal(words.word(0));
        if (!attr) return -1;
        my.attr = std::move(attr);
        Ref type = Ref::steal(words.word(1));
        if (!type) return -1;
        my.type = std::move(type);
    }

    // 12.5. Both words normalised by removesapce, looked up anew for each.
    {
        Ref attr = Ref::steal(
            PyObject_CallMethodOneArg(self, moduleState.str_removesapce, my.attr.get()));
        if (!attr) return -1;
        my.attr = std::move(attr);
        Ref type = Ref::steal(
            PyObject_CallMethodOneArg(self, moduleState.str_removesapce, my.type.get()));
        if (!type) return -1;
        my.type = std::move(type);
    }

    // 12.6. The type recorded under the name in keysmaps, read anew for each line.
    {
        Ref keysmaps = Ref::steal(PyObject_GetAttr(self, moduleState.str_keysmaps));
        if (!keysmaps) return -1;
        if (PyObject_SetItem(keysmaps.get(), my.attr.get(), my.type.get()) < 0) return -1;
    }

    // 12.7. The attribute line.
    if (writeLine(my.fb.get(), attrNoneFormat, my.attr.get()) < 0) return -1;

    // 12.8. The name kept for its accessors.
    return PyList_Append(my.meth.get(), my.attr.get());
}

// Step 13 for the attribute `name`: its setter and its getter, four lines.
int writeAccessors(PyObject* fb, PyObject* name) {
    if (writeLine(fb, setterFormat, name, name) < 0) return -1;
    if (writeLine(fb, assignFormat, name, name) < 0) return -1;
    if (writeLine(fb, getterFormat, name) < 0) return -1;
    return writeLine(fb, returnFormat, name);
}

// Steps 3 to 7: the definition file opened for reading, then the class file, named from the
// class name read back, for writing (created or emptied). 0, or -1.
int openFiles(PyObject* self, PyObject* filename, PyObject* dir, Locals& my) {
    const ModuleState& ms = moduleState;

    // 3, 4. The definition file, opened by its name as text.
    Ref name = Ref::steal(formattedLine(sFormat, filename));
    if (!name) return -1;
    my.fa = Ref::steal(callOneArg(builtinOpen, name.get()));
    if (!my.fa) return -1;

    // 5, 6. The class file's path, from the class name read back.
    Ref path;
    {
        Ref classname = Ref::steal(PyObject_GetAttr(self, ms.str_classname));
        if (!classname) return -1;
        path = Ref::steal(formattedLine(pathFormat, dir, classname.get()));
        if (!path) return -1;
    }

    // A class file that is the definition file stops the call before it is emptied; so does
    // a check that cannot tell.
    if (isDefinitionFile(my.fa.get(), name.get(), path.get()) != 0) return -1;

    // 7. The class file, created or emptied.
    PyObject* args[] = {path.get(), ms.str_w};
    my.fb = Ref::steal(callWithArgs(builtinOpen, args, 2));
    return my.fb ? 0 : -1;
}

// Steps 8 and 9: the class header and the __init__ header. 0, or -1.
int writeHeaders(PyObject* self, PyObject* fb) {
    const ModuleState& ms = moduleState;

    // 8. write looked up, then the class name read back and formatted.
    Ref write = Ref::steal(PyObject_GetAttr(fb, ms.str_write));
    if (!write) return -1;
    Ref classname = Ref::steal(PyObject_GetAttr(self, ms.str_classname));
    if (!classname) return -1;
    Ref text = Ref::steal(formattedLine(classFormat, classname.get()));
    if (!text) return -1;
    Ref written = Ref::steal(callOneArg(write.get(), text.get()));
    if (!written) return -1;

    // 9. The __init__ header.
    written = Ref::steal(PyObject_CallMethodOneArg(fb, ms.str_write, ms.fmt_init));
    return written ? 0 : -1;
}

// Steps 2 to 14. 0 when the work is done; -1 when it stopped, mostly with the error set.
int generate(PyObject* self, PyObject* filename, PyObject* objecname, PyObject* dir, Locals& my) {
    const ModuleState& ms = moduleState;

    // 2. The class name, before any file is touched.
    if (PyObject_SetAttr(self, ms.str_classname, objecname) < 0) return -1;

    // 3 to 9. Both files open, the two header lines written.
    if (openFiles(self, filename, dir, my) < 0) return -1;
    if (writeHeaders(self, my.fb.get()) < 0) return -1;

    // 10. The attribute names in line order.
    my.meth = Ref::steal(PyList_New(0));
    if (!my.meth) return -1;

    // 11. A new keysmaps.
    {
        Ref keysmaps = Ref::steal(PyDict_New());
        if (!keysmaps) return -1;
        if (PyObject_SetAttr(self, ms.str_keysmaps, keysmaps.get()) < 0) return -1;
    }

    // 12. Every line, read whole before the first is handled.
    {
        Ref lines = Ref::steal(PyObject_CallMethodNoArgs(my.fa.get(), ms.str_readlines));
        if (!lines) return -1;
        ItemWalk walk;
        if (walk.start(lines.get()) < 0) return -1;
        for (;;) {
            Ref item;
            int more = walk.next(item);
            if (more < 0) return -1;
            if (more == 0) break;
            if (handleLine(self, my, std::move(item)) < 0) return -1;
        }
    }

    // 13. A setter and a getter per name, once every line is handled.
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(my.meth.get()); ++k) {
        my.i = Ref::incref(PyList_GET_ITEM(my.meth.get(), k));
        if (writeAccessors(my.fb.get(), my.i.get()) < 0) return -1;
    }

    // 14. Both files closed, the definition file first.
    Ref closed = Ref::steal(PyObject_CallMethodNoArgs(my.fa.get(), ms.str_close));
    if (!closed) return -1;
    closed = Ref::steal(PyObject_CallMethodNoArgs(my.fb.get(), ms.str_close));
    return closed ? 0 : -1;
}

}  // namespace

PyObject* generalPyBody(PyObject* self, PyObject* filename, PyObject* objecname, PyObject* dir) {
    // The locals outlive the work and the noted exception, so that they are released last.
    Locals my;

    // 1. The caller's handled exception.
    HandledException handled;

    // 2 to 14, inside the call's recursion guard. A failure's exception is taken off the
    // thread and released, then the caller's is put back.
    RecursionGuard guard;
    if (!guard || generate(self, filename, objecname, dir, my) < 0) handled.discardPending();

    // 15. The noted exception goes with `handled`, then the locals, which close any file
    // still open.
    Py_RETURN_NONE;
}

}  // namespace tessivane
