// Argument matching and the five method entries.
#include "arguments.hpp"

#include "bodies.hpp"
#include "operations.hpp"
#include "state.hpp"
#include "traceback.hpp"

namespace tessivane {

namespace {

// Turns the raw argument array of a call into a fixed row of slots, one per parameter, and hands
// the slots to the method's body. An entry passes its constant EntryFamily to matchArguments,
// which copies the positional arguments, looks up the rest by keyword and leaves complaints about
// surplus keywords to parseKeywordArguments. The slots hold borrowed references, so they are good
// only while the caller keeps its arguments alive. A null return means that an exception is set
// and a traceback entry for the method has been added. Parameter names are read from moduleState
// at call time, so it must be filled before a call with keywords.
constexpr Py_ssize_t maxParameters = 4;

void raiseCountError(const MethodRow& method, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 method.def.ml_name, "exactly", Py_ssize_t(method.argCount),
                 method.argCount == 1 ? "" : "s", given);
}

// matchArguments for a call with keywords, or with another count of positional arguments.
int matchGivenArguments(const MethodRow& method, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, PyObject** slots) {
    const Py_ssize_t n = method.argCount;
    auto failed = [&]() {
        addTraceback(method.entryName, method.firstLine);
        return -1;
    };
    if (kwnames == nullptr || nargs > n) {
        raiseCountError(method, nargs);
        return failed();
    }
    for (Py_ssize_t k = 0; k < nargs; ++k) slots[k] = args[k];
    PyObject* const* kwvalues = args + nargs;
    Py_ssize_t remaining = PyTuple_GET_SIZE(kwnames);

    for (Py_ssize_t k = nargs; k < n; ++k) {
        PyObject* value = findKeywordArgument(kwnames, kwvalues, *method.variables[k]);
        if (value == nullptr) {
            if (!PyErr_Occurred()) raiseCountError(method, k);
            return failed();
        }
        slots[k] = value;
        --remaining;
    }

    if (remaining > 0) {
        PyObject* names[maxParameters + 1];
        for (Py_ssize_t k = 0; k <= n; ++k) names[k] = k < n ? *method.variables[k] : nullptr;
        if (parseKeywordArguments(kwnames, kwvalues, names, slots, nargs, method.def.ml_name) < 0) {
            return failed();
        }
    }
    return 0;
}

// Fills `slots` with the arguments matched to the parameters of `method` (borrowed). On a
// mismatch raises, adds the entry's traceback entry and returns -1.
inline int matchArguments(MethodIndex index, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames, PyObject** slots) {
    const MethodRow& method = methodTable[index];
    // The common call: every argument by position.
    if (kwnames == nullptr && nargs == method.argCount) {
        for (Py_ssize_t k = 0; k < nargs; ++k) slots[k] = args[k];
        return 0;
    }
    return matchGivenArguments(method, args, nargs, kwnames, slots);
}

}  // namespace
PyObject* findKeywordArgument(PyObject* kwnames, PyObject* const* kwvalues, PyObject* name) {
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    // Tries identity over all keywords before comparing any text. Keyword names written in source
    // are normally interned, so this usually finds the match without a comparison that could fail.
    for (Py_ssize_t k = 0; k < count; ++k) {
        if (PyTuple_GET_ITEM(kwnames, k) == name) return kwvalues[k];
    }
    for (Py_ssize_t k = 0; k < count; ++k) {
        int equal = textEquals(PyTuple_GET_ITEM(kwnames, k), name);
        if (equal < 0) return nullptr;
        if (equal) return kwvalues[k];
    }
    return nullptr;
}

int parseKeywordArguments(PyObject* kwnames, PyObject* const* kwvalues, PyObject* const* names,
                          PyObject** slots, Py_ssize_t nargs, const char* methodName) {
    // Requires nargs to be no greater than the number of names, because the scans start at
    // names[nargs] and stop only at the null.
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        PyObject* value = kwvalues[k];

        bool matched = false;
        for (Py_ssize_t p = nargs; names[p] != nullptr; ++p) {
            if (key == names[p]) {
                slots[p] = value;
                matched = true;
                break;
            }
        }
        if (matched) continue;

        // Must come before the text comparisons, since PyUnicode_Compare accepts only str objects.
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", methodName);
            return -1;
        }

        for (Py_ssize_t p = nargs; names[p] != nullptr; ++p) {
            int cmp = PyUnicode_Compare(key, names[p]);
            // PyUnicode_Compare returns -1 both for "less than" and for an error, so only a
            // pending exception tells them apart.
            if (cmp == -1 && PyErr_Occurred()) return -1;
            if (cmp == 0) {
                slots[p] = value;
                matched = true;
                break;
            }
        }
        if (matched) continue;

        // The key fits no open parameter, so the filled ones are searched to choose the message: a
        // hit means the argument came twice, a miss means the name is unknown.
        for (Py_ssize_t p = 0; p < nargs; ++p) {
            int cmp = key == names[p] ? 0 : PyUnicode_Compare(key, names[p]);
            if (cmp == -1 && PyErr_Occurred()) return -1;
            if (cmp == 0) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             methodName, key);
                return -1;
            }
        }

        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", methodName,
                     key);
        return -1;
    }
    return 0;
}

// Sets `name` on `self` through its type's set-attribute slot.
static int setInstanceAttribute(PyObject* self, PyObject* name, PyObject* value) {
    // Calls the slot directly when the type has one; PyObject_SetAttr handles a type without it,
    // including raising the error.
    setattrofunc setattro = Py_TYPE(self)->tp_setattro;
    if (setattro != nullptr) return setattro(self, name, value);
    return PyObject_SetAttr(self, name, value);
}

PyObject* initEntry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1];
    if (matchArguments(initMethod, args, nargs, kwnames, slots) < 0) return nullptr;
    PyObject* self = slots[0];
    RecursionGuard guard;
    if (!guard) return failAt(initMethod, methodTable[initMethod].firstLine);

    if (setInstanceAttribute(self, moduleState.str_classname, moduleState.intZero) < 0) {
        return failAt(initMethod, 6);
    }
    if (setInstanceAttribute(self, moduleState.str_keysmaps, moduleState.intZero) < 0) {
        return failAt(initMethod, 7);
    }
    Py_RETURN_NONE;
}

PyObject* removesapceEntry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (matchArguments(removesapceMethod, args, nargs, kwnames, slots) < 0) return nullptr;
    return removesapceBody(slots[1]);
}

PyObject* generalPyEntry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[4];
    if (matchArguments(generalPyMethod, args, nargs, kwnames, slots) < 0) return nullptr;
    return generalPyBody(slots[0], slots[1], slots[2], slots[3]);
}

PyObject* generalStrEntry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[2];
    if (matchArguments(generalStrMethod, args, nargs, kwnames, slots) < 0) return nullptr;
    return generalStrBody(slots[0], slots[1]);
}

PyObject* generalStrNewEntry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    PyObject* slots[2];
    if (matchArguments(generalStrNewMethod, args, nargs, kwnames, slots) < 0) return nullptr;
    return generalStrNewBody(slots[0], slots[1]);
}

}  // namespace tessivane
