// Body not built yet.
#include "bodies.hpp"

namespace tessivane {

PyObject* generalStrNewBody(PyObject* /*self*/, PyObject* /*ss*/) {
    PyErr_SetString(PyExc_NotImplementedError, "not built yet");
    return nullptr;
}

}  // namespace tessivane
