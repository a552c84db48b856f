// ModuleFunction: the callable type of the five methods.
#pragma once

#include "ref.hpp"

namespace tessivane {

// The type, made ready once per process (borrowed); null with the error set when it
// cannot be made ready.
PyTypeObject* moduleFunctionType();

// A new function object for the static record `def`, keeping references to the other four.
PyObject* moduleFunctionNew(PyMethodDef* def, PyObject* qualname, PyObject* module,
                            PyObject* globals, PyObject* code);

}  // namespace tessivane
