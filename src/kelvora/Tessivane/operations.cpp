// Interpreter operations shared by the entries and the bodies.
#include "operations.hpp"

#include <utility>

namespace tessivane {

PyObject* callWithTuple(PyObject* func, PyObject* args) {
    ternaryfunc call = Py_TYPE(func)->tp_call;
    if (call == nullptr) return PyObject_Call(func, args, nullptr);  // raises "not callable"
    if (Py_EnterRecursiveCall(guardText)) return nullptr;
    PyObject* result = call(func, args, nullptr);
    Py_LeaveRecursiveCall();
    if (result == nullptr && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    }
    return result;
}

PyObject* callWithArgs(PyObject* func, PyObject* const* args, size_t count) {
    if (PyMethod_Check(func)) {
        PyObject* self = PyMethod_GET_SELF(func);
        PyObject* function = PyMethod_GET_FUNCTION(func);
        // Room for the bound object in front of at most two arguments.
        PyObject* withSelf[3];
        if (count <= 2) {
            withSelf[0] = self;
            for (size_t k = 0; k < count; ++k) withSelf[k + 1] = args[k];
            return PyObject_Vectorcall(function, withSelf, count + 1, nullptr);
        }
    }
    return PyObject_Vectorcall(func, args, count, nullptr);
}

int truthOf(PyObject* result) {
    if (result == Py_True) return 1;
    if (result == Py_False || result == Py_None) return 0;
    return PyObject_IsTrue(result);
}

PyObject* textOf(PyObject* value) {
    if (PyUnicode_CheckExact(value)) return Py_NewRef(value);
    return PyObject_Str(value);
}

int textEquals(PyObject* a, PyObject* b) {
    if (a == b) return 1;
    bool aExact = PyUnicode_CheckExact(a), bExact = PyUnicode_CheckExact(b);
    if (aExact && bExact) return PyUnicode_Compare(a, b) == 0 ? 1 : 0;
    if ((aExact && b == Py_None) || (bExact && a == Py_None)) return 0;
    Ref result = Ref::steal(PyObject_RichCompare(a, b, Py_EQ));
    if (!result) return -1;
    return truthOf(result.get());
}

namespace {

// The str `text` with each double quote written twice, between the quotes `around` when
// given: an exact str of `length + quotes` characters and the two quotes.
PyObject* doubledText(PyObject* text, bool around) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t quotes = 0;
    for (Py_ssize_t k = 0; k < length; ++k) {
        if (PyUnicode_READ(kind, data, k) == '"') ++quotes;
    }
    if (quotes == 0 && !around) {
        if (PyUnicode_CheckExact(text)) return Py_NewRef(text);
        return PyUnicode_FromKindAndData(kind, data, length);
    }
    Py_ssize_t extra = around ? 2 : 0;
    if (length > PY_SSIZE_T_MAX - quotes - extra) return PyErr_NoMemory();
    PyObject* doubled = PyUnicode_New(length + quotes + extra, PyUnicode_MAX_CHAR_VALUE(text));
    if (doubled == nullptr) return nullptr;
    int outKind = PyUnicode_KIND(doubled);
    void* out = PyUnicode_DATA(doubled);
    Py_ssize_t at = 0;
    if (around) PyUnicode_WRITE(outKind, out, at++, '"');
    for (Py_ssize_t k = 0; k < length; ++k) {
        Py_UCS4 ch = PyUnicode_READ(kind, data, k);
        PyUnicode_WRITE(outKind, out, at++, ch);
        if (ch == '"') PyUnicode_WRITE(outKind, out, at++, ch);
    }
    if (around) PyUnicode_WRITE(outKind, out, at++, '"');
    return doubled;
}

}  // namespace

PyObject* doubleQuotes(PyObject* text) { return doubledText(text, false); }

PyObject* quotedText(PyObject* text) { return doubledText(text, true); }

PyObject* joinTexts(PyObject* left, PyObject* right) {
    if (PyUnicode_CheckExact(left) && PyUnicode_CheckExact(right)) return PyUnicode_Concat(left, right);
    return PyNumber_Add(left, right);
}

int appendText(Ref& left, PyObject* right) {
    PyObject* text = left.get();
    if (PyUnicode_CheckExact(text) && PyUnicode_CheckExact(right) && Py_REFCNT(text) == 1 &&
        !PyUnicode_CHECK_INTERNED(text) &&
        PyUnicode_MAX_CHAR_VALUE(right) <= PyUnicode_MAX_CHAR_VALUE(text)) {
        // Nobody else holds the text, so growing it is not observable. A failed resize
        // leaves it as it was.
        Py_ssize_t length = PyUnicode_GET_LENGTH(text);
        Py_ssize_t added = PyUnicode_GET_LENGTH(right);
        if (added == 0) return 0;
        if (length > PY_SSIZE_T_MAX - added) {
            PyErr_NoMemory();
            return -1;
        }
        PyObject* grown = left.release();
        if (PyUnicode_Resize(&grown, length + added) < 0) {
            left = Ref::steal(grown);
            return -1;
        }
        left = Ref::steal(grown);
        return PyUnicode_CopyCharacters(grown, length, right, 0, added) < 0 ? -1 : 0;
    }
    Ref joined = Ref::steal(joinTexts(text, right));
    if (!joined) return -1;
    left = std::move(joined);
    return 0;
}

int equalsNone(PyObject* value) {
    if (value == Py_None) return 1;
    // The built-in types whose comparison with None cannot be changed: never equal.
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyLong_Type || type == &PyUnicode_Type || type == &PyFloat_Type ||
        type == &PyBool_Type || type == &PyBytes_Type) {
        return 0;
    }
    Ref result = Ref::steal(PyObject_RichCompare(value, Py_None, Py_EQ));
    if (!result) return -1;
    return truthOf(result.get());
}

PyObject* doubledName(PyObject* key) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str",
                     Py_TYPE(key)->tp_name);
        return nullptr;
    }
    return doubleQuotes(key);
}

int ItemWalk::start(PyObject* iterable) {
    if (PyList_CheckExact(iterable) || PyTuple_CheckExact(iterable)) {
        sequence_ = Ref::incref(iterable);
        return 0;
    }
    iterator_ = Ref::steal(PyObject_GetIter(iterable));
    return iterator_ ? 0 : -1;
}

int ItemWalk::next(Ref& item) {
    if (PyObject* seq = sequence_.get()) {
        bool isList = PyList_CheckExact(seq);
        Py_ssize_t size = isList ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq);
        if (index_ >= size) return 0;
        item = Ref::incref(isList ? PyList_GET_ITEM(seq, index_) : PyTuple_GET_ITEM(seq, index_));
        ++index_;
        return 1;
    }
    PyObject* got = Py_TYPE(iterator_.get())->tp_iternext(iterator_.get());
    if (got != nullptr) {
        item = Ref::steal(got);
        return 1;
    }
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return -1;
        PyErr_Clear();
    }
    return 0;
}

}  // namespace tessivane
