// ModuleFunction: the callable type of the five methods.
#include "function.hpp"

#include <cstddef>

namespace tessivane {

namespace {

// Defines a Python callable that wraps a static method record and looks to callers like an
// ordinary function. Calls arrive either by vectorcall or through tp_call with a tuple and dict,
// and both end in callEntry, which runs the C function of the record. Reading the function through
// an instance binds it, so the instance becomes the first argument. The objects take part in
// garbage collection, so traverse, clear and dealloc must agree on which fields are owned.
// moduleFunctionType must have succeeded before moduleFunctionNew is used, as the latter takes the
// type as it stands.
struct ModuleFunctionObject {
    PyObject_HEAD
    PyMethodDef* def;        // static record, kept by address
    // Null only after functionClear, as are the three fields that follow; their getters then give
    // None.
    PyObject* qualname;
    PyObject* module;
    PyObject* globals;
    // Held to be shown through __code__ and func_code; a call does not run it.
    PyObject* code;
    PyObject* name;          // made from def->ml_name when first read
    PyObject* dict;          // made empty when first read
    PyObject* annotations;   // made empty when first read
    // Head of the weak reference list, which the interpreter manages through tp_weaklistoffset. It
    // is not an owned reference, so traverse and clear leave it out.
    PyObject* weakrefs;
    // The interpreter finds this pointer through tp_vectorcall_offset, so it must be set on each
    // new object.
    vectorcallfunc vectorcall;
};

ModuleFunctionObject* asFunction(PyObject* obj) {
    return reinterpret_cast<ModuleFunctionObject*>(obj);
}

// The record stores the entry under the general PyCFunction type, so the pointer is cast back to
// its real four-argument signature, by way of a neutral function type. The flags in the record are
// not consulted: a def whose function has another signature would be called wrongly. The function
// object itself goes in as the first argument.
PyObject* callEntry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto entry = reinterpret_cast<_PyCFunctionFastWithKeywords>(
        reinterpret_cast<void (*)(void)>(asFunction(self)->def->ml_meth));
    return entry(self, args, nargs, kwnames);
}

PyObject* functionVectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    // nargsf may carry the PY_VECTORCALL_ARGUMENTS_OFFSET bit on top of the count.
    // PyVectorcall_NARGS removes it; passed on raw, it would look like an enormous argument count.
    return callEntry(self, args, PyVectorcall_NARGS(nargsf), kwnames);
}

// The classic protocol: the tuple's items, then the dict's values, with a new tuple of the
// dict's keys in the dict's order.
PyObject* functionCall(PyObject* self, PyObject* args, PyObject* kwargs) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    Py_ssize_t nkw = kwargs == nullptr ? 0 : PyDict_GET_SIZE(kwargs);
    // A missing dict and an empty one are treated alike: the tuple's own item array is used
    // without copying, and null kwnames sends the entry down its positional path.
    if (nkw == 0) return callEntry(self, &PyTuple_GET_ITEM(args, 0), nargs, nullptr);

    // The tuples hold the arguments while the entry runs, so a callee that empties the
    // dict cannot free them.
    Ref stack = Ref::steal(PyTuple_New(nargs + nkw));
    if (!stack) return nullptr;
    Ref kwnames = Ref::steal(PyTuple_New(nkw));
    if (!kwnames) return nullptr;
    // PyTuple_SET_ITEM takes over a reference, so a new one is made for each item, while the
    // caller's tuple keeps its own.
    for (Py_ssize_t k = 0; k < nargs; ++k) {
        PyTuple_SET_ITEM(stack.get(), k, Py_NewRef(PyTuple_GET_ITEM(args, k)));
    }
    Py_ssize_t pos = 0, at = 0;
    PyObject *key, *value;
    // The bound on at keeps the writes inside tuples that were sized from the earlier count.
    while (at < nkw && PyDict_Next(kwargs, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "keywords must be strings");
            // The tuples may be partly filled here; their Refs release them, and tuple
            // deallocation accepts empty places.
            return nullptr;
        }
        PyTuple_SET_ITEM(kwnames.get(), at, Py_NewRef(key));
        PyTuple_SET_ITEM(stack.get(), nargs + at, Py_NewRef(value));
        ++at;
    }
    // With args (s, f) and kwargs {dir: d, objecname: o}, stack is (s, f, d, o), kwnames is (dir,
    // objecname) and nargs is 2, so the value of keyword k sits at nargs + k.
    return callEntry(self, &PyTuple_GET_ITEM(stack.get(), 0), nargs, kwnames.get());
}

// Access through the class passes a null obj and gives the function itself, so self must then be
// passed by hand. Access through an instance gives a bound method that puts the instance first.
PyObject* functionDescrGet(PyObject* self, PyObject* obj, PyObject* /*type*/) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// Reports the owned references to the collector. An owned field added to the struct must be added
// here and to functionClear, or cycles through it could not be found or broken.
int functionTraverse(PyObject* self, visitproc visit, void* arg) {
    ModuleFunctionObject* f = asFunction(self);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->globals);
    Py_VISIT(f->code);
    Py_VISIT(f->name);
    Py_VISIT(f->dict);
    Py_VISIT(f->annotations);
    return 0;
}

// Py_CLEAR sets a field to null before dropping the reference, so code run by that release never
// meets a dangling pointer. def and vectorcall stay, which leaves a cleared function callable.
int functionClear(PyObject* self) {
    ModuleFunctionObject* f = asFunction(self);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->code);
    Py_CLEAR(f->name);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->annotations);
    return 0;
}

// Untracking comes first so that a collection started by the releases below does not traverse a
// half-destroyed object. Weak references are cleared while the fields are still intact, and
// PyObject_GC_Del matches the PyObject_GC_New that made the object.
void functionDealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    if (asFunction(self)->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    functionClear(self);
    PyObject_GC_Del(self);
}

PyObject* functionRepr(PyObject* self) {
    PyObject* qualname = asFunction(self)->qualname;
    return PyUnicode_FromFormat("<function %S at %p>", qualname != nullptr ? qualname : Py_None,
                                self);
}

// A cleared function (only reachable from a collected cycle) reads None.
PyObject* fieldOrNone(PyObject* field) { return Py_NewRef(field != nullptr ? field : Py_None); }

// Works on a cleared function too, since the name is simply made again from the static record.
PyObject* getName(PyObject* self, void*) {
    ModuleFunctionObject* f = asFunction(self);
    if (f->name == nullptr) {
        f->name = PyUnicode_InternFromString(f->def->ml_name);
        if (f->name == nullptr) return nullptr;
    }
    return Py_NewRef(f->name);
}

PyObject* getQualname(PyObject* self, void*) { return fieldOrNone(asFunction(self)->qualname); }
PyObject* getModule(PyObject* self, void*) { return fieldOrNone(asFunction(self)->module); }
PyObject* getGlobals(PyObject* self, void*) { return fieldOrNone(asFunction(self)->globals); }
PyObject* getCode(PyObject* self, void*) { return fieldOrNone(asFunction(self)->code); }
PyObject* getNone(PyObject*, void*) { Py_RETURN_NONE; }
PyObject* getFalse(PyObject*, void*) { Py_RETURN_FALSE; }

// The new dict is stored before it is returned, so changes a caller makes to it show in later
// reads.
PyObject* getAnnotations(PyObject* self, void*) {
    ModuleFunctionObject* f = asFunction(self);
    if (f->annotations == nullptr) {
        f->annotations = PyDict_New();
        if (f->annotations == nullptr) return nullptr;
    }
    return Py_NewRef(f->annotations);
}

// Old and new spellings share one getter. A null setter makes an attribute read-only, so assigning
// to __name__ or __doc__ raises AttributeError; only __dict__ and func_dict can be replaced.
PyGetSetDef functionGetset[] = {
    {"__name__", getName, nullptr, nullptr, nullptr},
    {"func_name", getName, nullptr, nullptr, nullptr},
    {"__qualname__", getQualname, nullptr, nullptr, nullptr},
    {"__module__", getModule, nullptr, nullptr, nullptr},
    {"__globals__", getGlobals, nullptr, nullptr, nullptr},
    {"func_globals", getGlobals, nullptr, nullptr, nullptr},
    {"__code__", getCode, nullptr, nullptr, nullptr},
    {"func_code", getCode, nullptr, nullptr, nullptr},
    {"__doc__", getNone, nullptr, nullptr, nullptr},
    {"func_doc", getNone, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"func_dict", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"__defaults__", getNone, nullptr, nullptr, nullptr},
    {"func_defaults", getNone, nullptr, nullptr, nullptr},
    {"__kwdefaults__", getNone, nullptr, nullptr, nullptr},
    {"__closure__", getNone, nullptr, nullptr, nullptr},
    {"func_closure", getNone, nullptr, nullptr, nullptr},
    {"__annotations__", getAnnotations, nullptr, nullptr, nullptr},
    {"_is_coroutine", getFalse, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Pickling finds the function again by its qualified name in its module.
PyObject* functionReduce(PyObject* self, PyObject*) { return fieldOrNone(asFunction(self)->qualname); }

PyMethodDef functionMethods[] = {
    {"__reduce__", functionReduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The initialisers are positional, so one added or dropped shifts every slot after it.
// Py_TPFLAGS_METHOD_DESCRIPTOR lets the interpreter call the function with the instance as first
// argument without making a bound method, which is valid only while functionDescrGet binds in the
// same way. The null tp_new means that Python code cannot create instances by calling the type.
PyTypeObject functionTypeObject = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "kelvora.Tessivane.ModuleFunction",      // tp_name
    sizeof(ModuleFunctionObject),            // tp_basicsize
    0,                                       // tp_itemsize
    functionDealloc,                         // tp_dealloc
    offsetof(ModuleFunctionObject, vectorcall),  // tp_vectorcall_offset
    nullptr,                                 // tp_getattr
    nullptr,                                 // tp_setattr
    nullptr,                                 // tp_as_async
    functionRepr,                            // tp_repr
    nullptr,                                 // tp_as_number
    nullptr,                                 // tp_as_sequence
    nullptr,                                 // tp_as_mapping
    nullptr,                                 // tp_hash
    functionCall,                            // tp_call
    nullptr,                                 // tp_str
    PyObject_GenericGetAttr,                 // tp_getattro
    PyObject_GenericSetAttr,                 // tp_setattro
    nullptr,                                 // tp_as_buffer
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_HAVE_VECTORCALL,          // tp_flags
    nullptr,                                 // tp_doc
    functionTraverse,                        // tp_traverse
    functionClear,                           // tp_clear
    nullptr,                                 // tp_richcompare
    offsetof(ModuleFunctionObject, weakrefs),  // tp_weaklistoffset
    nullptr,                                 // tp_iter
    nullptr,                                 // tp_iternext
    functionMethods,                         // tp_methods
    nullptr,                                 // tp_members
    functionGetset,                          // tp_getset
    nullptr,                                 // tp_base
    nullptr,                                 // tp_dict
    functionDescrGet,                        // tp_descr_get
    nullptr,                                 // tp_descr_set
    offsetof(ModuleFunctionObject, dict),    // tp_dictoffset
    nullptr,                                 // tp_init
    nullptr,                                 // tp_alloc
    nullptr,                                 // tp_new
    nullptr,                                 // tp_free
    nullptr,                                 // tp_is_gc
    nullptr,                                 // tp_bases
    nullptr,                                 // tp_mro
    nullptr,                                 // tp_cache
    nullptr,                                 // tp_subclasses
    nullptr,                                 // tp_weaklist
    nullptr,                                 // tp_del
    0,                                       // tp_version_tag
    nullptr,                                 // tp_finalize
    nullptr,                                 // tp_vectorcall
    0,                                       // tp_watched
};

}  // namespace

PyTypeObject* moduleFunctionType() {
    // PyType_Ready sets this flag on success, so later calls skip the work, while a failed attempt
    // is tried again at the next call.
    if (!(functionTypeObject.tp_flags & Py_TPFLAGS_READY)) {
        if (PyType_Ready(&functionTypeObject) < 0) return nullptr;
    }
    return &functionTypeObject;
}

// The four objects must not be null, because Py_NewRef does not accept null. def is not copied and
// must outlive the function.
PyObject* moduleFunctionNew(PyMethodDef* def, PyObject* qualname, PyObject* module,
                            PyObject* globals, PyObject* code) {
    ModuleFunctionObject* f = PyObject_GC_New(ModuleFunctionObject, &functionTypeObject);
    if (f == nullptr) return nullptr;
    f->def = def;
    f->qualname = Py_NewRef(qualname);
    f->module = Py_NewRef(module);
    f->globals = Py_NewRef(globals);
    f->code = Py_NewRef(code);
    // PyObject_GC_New leaves these fields uninitialised, so the nulls are needed: the getters take
    // null to mean "not made yet", and the collector would follow a stray pointer.
    f->name = nullptr;
    f->dict = nullptr;
    f->annotations = nullptr;
    f->weakrefs = nullptr;
    f->vectorcall = functionVectorcall;
    // Tracking comes last, since the collector may traverse the object from this point on and
    // needs every field set.
    PyObject_GC_Track(f);
    return reinterpret_cast<PyObject*>(f);
}

}  // namespace tessivane
