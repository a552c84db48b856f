// Interpreter operations shared by the entries and the bodies.
#pragma once

#include "ref.hpp"

namespace tessivane {

// The text of a recursion-guard failure, as the interpreter's own calls give it.
inline constexpr const char* guardText = " while calling a Python object";

// Calls `func` through its call slot with the tuple `args` and no keywords, inside the
// interpreter's recursion guard; a null result without an exception becomes SystemError.
PyObject* callWithTuple(PyObject* func, PyObject* args);

// Calls `func` with `count` positional arguments and no keywords; a bound method is called
// as its function with its bound object first.
PyObject* callWithArgs(PyObject* func, PyObject* const* args, size_t count);
inline PyObject* callNoArgs(PyObject* func) { return callWithArgs(func, nullptr, 0); }
inline PyObject* callOneArg(PyObject* func, PyObject* arg) { return callWithArgs(func, &arg, 1); }

// The interpreter's recursion guard keeps a count of the levels left on the thread. Where it
// checks nothing else (no stack probe), a level can be taken from that count and given back
// directly while some are left; once none is, the guard itself is passed, and fails.
#if defined(USE_STACKCHECK)
inline constexpr bool guardCountsOnly = false;
#else
inline constexpr bool guardCountsOnly = true;
#endif

// Passes the interpreter's recursion guard for as long as it lives, as a call through a call
// slot does: a cycle of calls that runs through C code alone makes no Python frame, and so
// would otherwise never meet the recursion limit.
class RecursionGuard {
public:
    RecursionGuard() noexcept {
        PyThreadState* thread = PyThreadState_Get();
        if (guardCountsOnly && thread->recursion_headroom == 0 && thread->c_recursion_remaining > 0) {
            --thread->c_recursion_remaining;
            counted_ = thread;
            entered_ = true;
        } else {
            entered_ = Py_EnterRecursiveCall(guardText) == 0;
        }
    }
    ~RecursionGuard() {
        if (counted_ != nullptr) {
            ++counted_->c_recursion_remaining;
        } else if (entered_) {
            Py_LeaveRecursiveCall();
        }
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
    // False when the limit was met: RecursionError is set.
    explicit operator bool() const noexcept { return entered_; }

private:
    PyThreadState* counted_ = nullptr;  // the thread whose count was taken from directly
    bool entered_ = false;
};

// Truth value of a result: True, False and None read directly, anything else by
// PyObject_IsTrue. 1, 0, or -1 with the error set.
int truthOf(PyObject* result);

// Text form of a value: the value itself when its type is exactly str, else PyObject_Str.
PyObject* textOf(PyObject* value);

// Text equality: the same object, or two exact str of equal text; an exact str never equals
// None; any other pair by rich comparison and its truth. 1, 0, or -1 with the error set.
int textEquals(PyObject* a, PyObject* b);

// After a null from an iterator's next step: 0 when the iteration ended (with no error, or a
// StopIteration, which is cleared), -1 with any other error left set.
int endOfIteration();

// Walks an exact list or tuple by index, its length read before each item, and anything else
// through its iterator; an end with StopIteration, or with no error, ends the walk.
class ItemWalk {
public:
    // 0, or -1 with the error set when the object cannot be iterated.
    int start(PyObject* iterable);
    // 1 with the next item in `item`, 0 at the end, -1 with the error set.
    int next(Ref& item);

private:
    Ref sequence_;
    Ref iterator_;
    Py_ssize_t index_ = 0;
};

// Notes the exception that the caller is handling, so that a body that discards its own
// failures can leave it as it was.
class HandledException {
public:
    HandledException() noexcept : noted_(Ref::steal(PyErr_GetHandledException())) {}
    // Discards the pending exception and puts the noted one back, unless it is still the one
    // being handled: setting it when unchanged would pin it on a generator frame that is not
    // handling anything itself.
    void discardPending() noexcept {
        PyErr_Clear();
        Ref current = Ref::steal(PyErr_GetHandledException());
        if (current.get() != noted_.get()) PyErr_SetHandledException(noted_.get());
    }

private:
    Ref noted_;
};

}  // namespace tessivane
