// The method bodies. Each takes borrowed arguments and returns a new reference, or null
// with the error set after adding its own traceback entry.
#pragma once

#include "ref.hpp"

namespace tessivane {

PyObject* removesapceBody(PyObject* i);
PyObject* generalPyBody(PyObject* self, PyObject* filename, PyObject* objecname, PyObject* dir);
PyObject* generalStrBody(PyObject* self, PyObject* ss);
PyObject* generalStrNewBody(PyObject* self, PyObject* ss);

}  // namespace tessivane
