// Interpreter operations shared by the entries and the bodies.
#pragma once

#include "ref.hpp"

namespace tessivane {

// Calls `func` through its call slot with the tuple `args` and no keywords, inside the
// interpreter's recursion guard; a null result without an exception becomes SystemError.
PyObject* callWithTuple(PyObject* func, PyObject* args);

// Calls `func` with `count` positional arguments and no keywords; a bound method is called
// as its function with its bound object first.
PyObject* callWithArgs(PyObject* func, PyObject* const* args, size_t count);
inline PyObject* callNoArgs(PyObject* func) { return callWithArgs(func, nullptr, 0); }
inline PyObject* callOneArg(PyObject* func, PyObject* arg) { return callWithArgs(func, &arg, 1); }

// Truth value of a result: True, False and None read directly, anything else by
// PyObject_IsTrue. 1, 0, or -1 with the error set.
int truthOf(PyObject* result);

// Text form of a value: the value itself when its type is exactly str, else PyObject_Str.
PyObject* textOf(PyObject* value);

// Text equality: the same object, or two exact str of equal text; an exact str never equals
// None; any other pair by rich comparison and its truth. 1, 0, or -1 with the error set.
int textEquals(PyObject* a, PyObject* b);

// A new str holding the str `text` with each double quote written twice (the text itself,
// with a new reference, when it holds none). `text` must be a str.
PyObject* doubleQuotes(PyObject* text);

}  // namespace tessivane
