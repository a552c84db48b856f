// Interpreter operations shared by the entries and the bodies.
#include "operations.hpp"

namespace tessivane {

PyObject* callWithTuple(PyObject* func, PyObject* args) {
    ternaryfunc call = Py_TYPE(func)->tp_call;
    if (call == nullptr) return PyObject_Call(func, args, nullptr);  // raises "not callable"
    // A failed enter has already set RecursionError and must not be paired with a leave. After a
    // successful one, the single leave below runs before the result is inspected, so the guard's
    // depth stays balanced whether or not the call failed.
    if (Py_EnterRecursiveCall(guardText)) return nullptr;
    PyObject* result = call(func, args, nullptr);
    Py_LeaveRecursiveCall();
    // Callers take null to mean that an exception is set, so a slot that breaks this rule is
    // turned into a SystemError here.
    if (result == nullptr && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    }
    return result;
}

// Unpacks a bound method so that its function is called directly, without building an argument
// tuple. The pointers in withSelf are borrowed: `func` keeps the bound object and the function
// alive, and the caller keeps the arguments alive. With one argument x the array becomes {self, x}
// and the call passes 2. A method with three or more arguments goes to the last line as it is,
// where the method object puts its bound object in front itself.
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
    // The test is for the exact type because a str subclass may define its own __str__, which
    // PyObject_Str has to run.
    if (PyUnicode_CheckExact(value)) return Py_NewRef(value);
    return PyObject_Str(value);
}

int textEquals(PyObject* a, PyObject* b) {
    // Identity decides before any __eq__ runs, so an object that compares unequal to itself, such
    // as a float NaN, still gives 1 here.
    if (a == b) return 1;
    bool aExact = PyUnicode_CheckExact(a), bExact = PyUnicode_CheckExact(b);
    if (aExact && bExact) return PyUnicode_Compare(a, b) == 0 ? 1 : 0;
    if ((aExact && b == Py_None) || (bExact && a == Py_None)) return 0;
    Ref result = Ref::steal(PyObject_RichCompare(a, b, Py_EQ));
    if (!result) return -1;
    return truthOf(result.get());
}

// Sets exactly one of sequence_ and iterator_ on success, and next() chooses its path by
// sequence_. It must succeed before next() is called, and it does not rewind index_, so one walk
// serves one start. Subclasses of list and tuple take the iterator path because they may define
// their own __iter__.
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
    return endOfIteration() < 0 ? -1 : 0;
}

int endOfIteration() {
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return -1;
        PyErr_Clear();
    }
    return 0;
}

}  // namespace tessivane
