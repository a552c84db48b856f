// Argument matching and the five method entries.
#pragma once

#include "ref.hpp"

namespace tessivane {

// The value given under `name` among the keywords (borrowed), or null: with an error
// pending when a comparison failed, without one when the name is not there.
PyObject* findKeywordArgument(PyObject* kwnames, PyObject* const* kwvalues, PyObject* name);

// Checks every keyword of the call against the parameters not filled by position and puts
// each value in its slot. `names` ends with a null entry. 0, or -1 with the TypeError set.
int parseKeywordArguments(PyObject* kwnames, PyObject* const* kwvalues, PyObject* const* names,
                          PyObject** slots, Py_ssize_t nargs, const char* methodName);

// The entries, in the fast-call-with-keywords convention.
PyObject* initEntry(PyObject* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* removesapceEntry(PyObject* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* generalPyEntry(PyObject* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* generalStrEntry(PyObject* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* generalStrNewEntry(PyObject* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tessivane
