// The owned object reference.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tessivane {

// Owns one reference; releases it when it goes out of scope.
class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* obj) noexcept { return Ref(obj); }   // takes over a new reference
    static Ref incref(PyObject* obj) noexcept { Py_XINCREF(obj); return Ref(obj); }

    Ref(Ref&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = obj_;
            obj_ = other.obj_;
            other.obj_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(obj_); }

    PyObject* get() const noexcept { return obj_; }
    // Hands the reference back to the caller.
    PyObject* release() noexcept { PyObject* obj = obj_; obj_ = nullptr; return obj; }
    // Drops the reference now (the previous value is released after the slot is emptied).
    void reset() noexcept { Py_CLEAR(obj_); }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
    explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

}  // namespace tessivane
