// Body not built yet.
#include "bodies.hpp"

namespace tessivane {

PyObject* generalPyBody(PyObject* /*self*/, PyObject* /*filename*/, PyObject* /*objecname*/, PyObject* /*dir*/) {
    PyErr_SetString(PyExc_NotImplementedError, "not built yet");
    return nullptr;
}

}  // namespace tessivane
