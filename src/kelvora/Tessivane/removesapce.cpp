// Body not built yet.
#include "bodies.hpp"

namespace tessivane {

PyObject* removesapceBody(PyObject* /*i*/) {
    PyErr_SetString(PyExc_NotImplementedError, "not built yet");
    return nullptr;
}

}  // namespace tessivane
