// The module's entry, its create and exec steps, and the module-wide words.
#include <cstdint>

#include "function.hpp"
#include "methods.hpp"
#include "state.hpp"
#include "traceback.hpp"

namespace tessivane {

// The interpreter that owns the module; -1 until the first create step. Never reset.
static int64_t ownerInterpreterId = -1;
// The recorded module object (strong), null until an exec step records it.
static PyObject* moduleObject = nullptr;
// PyModule_FromDefAndSpec forgets a module's state block (sets it to null without freeing
// it) when the create step hands out the recorded module again, and PyModule_ExecDef then
// gives the module a new one. The forgotten block is noted here and freed by that exec step.
static void* droppedState = nullptr;

namespace {

const char* const initEntryName = "init kelvora.Tessivane";
constexpr int moduleLine = 2;

PyObject* moduleCreate(PyObject* spec, PyModuleDef*) {
    // 1. Interpreter check.
    int64_t id = PyInterpreterState_GetID(PyThreadState_GetInterpreter(PyThreadState_Get()));
    if (ownerInterpreterId == -1) {
        ownerInterpreterId = id;
        if (id == -1) return nullptr;
    } else if (id != ownerInterpreterId) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }

    // 2. Existing module.
    if (moduleObject != nullptr) {
        void* state = PyModule_GetState(moduleObject);
        if (state != nullptr) droppedState = state;
        return Py_NewRef(moduleObject);
    }

    // 3. New module object.
    Ref module;
    {
        Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
        if (!name) return nullptr;
        module = Ref::steal(PyModule_NewObject(name.get()));
        if (!module) return nullptr;
    }
    PyObject* dict = PyModule_GetDict(module.get());  // borrowed
    if (dict == nullptr) return nullptr;

    // 4. Spec attributes.
    struct SpecRow {
        const char* attribute;
        const char* key;
        bool storeNone;
    };
    static const SpecRow specRows[] = {
        {"loader", "__loader__", true},
        {"origin", "__file__", true},
        {"parent", "__package__", true},
        {"submodule_search_locations", "__path__", false},
    };
    for (const SpecRow& row : specRows) {
        Ref value = Ref::steal(PyObject_GetAttrString(spec, row.attribute));
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
            PyErr_Clear();
            continue;
        }
        if (value.get() == Py_None && !row.storeNone) continue;
        if (PyDict_SetItemString(dict, row.key, value.get()) < 0) return nullptr;
    }
    return module.release();
}

// The failure path of the exec step: the module object dropped, so that a later import
// starts afresh.
int execFailed() {
    Py_CLEAR(moduleObject);
    return -1;
}

// The failure path from step 12 on: first a traceback entry at `line`.
int execFailedAt(int line) {
    addTraceback(initEntryName, line);
    return execFailed();
}

// Looks up a built-in on the builtins module; a missing one raises NameError.
PyObject* lookUpBuiltin(PyObject* name) {
    PyObject* found = PyObject_GetAttr(moduleState.builtinsModule, name);
    if (found == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    if (found == nullptr && !PyErr_Occurred()) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return found;
}

// Step 6: a RuntimeWarning when the running interpreter is not 3.12 (micro version, release
// level and serial are not compared). 0, or -1 when the warning filters made it an error.
int warnOnVersionMismatch() {
    if ((Py_Version >> 16) == 0x030C) return 0;
    char warning[200];
    PyOS_snprintf(warning, sizeof(warning),
                  "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                  3, 12, "kelvora.Tessivane", "does not match",
                  static_cast<int>((Py_Version >> 24) & 0xFF),
                  static_cast<int>((Py_Version >> 16) & 0xFF));
    return PyErr_WarnEx(nullptr, warning, 1);
}

// Steps 3 to 11: the fields of ModuleState that the exec step makes, the text constants
// among them. 0, or -1 with the error set.
int buildState(PyObject* module) {
    ModuleState& ms = moduleState;

    // 3. Module dictionary.
    PyObject* dict = PyModule_GetDict(module);
    if (dict == nullptr) return -1;
    Py_XSETREF(ms.moduleDict, Py_NewRef(dict));

    // 4. Builtins module (borrowed from the module table).
    PyObject* builtins = PyImport_AddModule("builtins");
    if (builtins == nullptr) return -1;
    Py_XSETREF(ms.builtinsModule, Py_NewRef(builtins));

    // 5. __builtins__.
    if (PyObject_SetAttrString(module, "__builtins__", ms.builtinsModule) < 0) return -1;

    // 6. Version check.
    if (warnOnVersionMismatch() < 0) return -1;

    // 7. Empty tuple.
    PyObject* emptyTuple = PyTuple_New(0);
    if (emptyTuple == nullptr) return -1;
    Py_XSETREF(ms.emptyTuple, emptyTuple);

    // 8. Empty byte string.
    PyObject* emptyBytes = PyBytes_FromStringAndSize(nullptr, 0);
    if (emptyBytes == nullptr) return -1;
    Py_XSETREF(ms.emptyBytes, emptyBytes);

    // 9. Function type, made ready once per process.
    PyTypeObject* functionType = moduleFunctionType();
    if (functionType == nullptr) return -1;
    Py_XSETREF(ms.functionType, Py_NewRef(reinterpret_cast<PyObject*>(functionType)));

    // 10. Text constants.
    if (initStringTable() < 0) return -1;

    // 11. Integer 0.
    PyObject* zero = PyLong_FromLong(0);
    if (zero == nullptr) return -1;
    Py_XSETREF(ms.intZero, zero);
    return 0;
}

// Step 13: `open`, then `vars`, kept for the methods; `vars` is not looked up when `open`
// is missing. 0, or -1 with the error set.
int keepBuiltins() {
    PyObject* open = lookUpBuiltin(moduleState.str_open);
    Py_XSETREF(builtinOpen, open);
    if (open == nullptr) return -1;
    PyObject* vars = lookUpBuiltin(moduleState.str_vars);
    Py_XSETREF(builtinVars, vars);
    return vars == nullptr ? -1 : 0;
}

// Steps 15 to 17: the class Tessivane, made by `type` from its namespace. A new reference,
// or null with the error set and `line` the line of the failing step's traceback entry.
PyObject* makeClass(int& line) {
    const ModuleState& ms = moduleState;
    line = moduleLine;

    // 15. Class namespace.
    Ref ns = Ref::steal(PyDict_New());
    if (!ns) return nullptr;
    if (PyObject_SetItem(ns.get(), ms.str___module__, ms.str_kelvora_Tessivane) < 0 ||
        PyObject_SetItem(ns.get(), ms.str___qualname__, ms.str_Tessivane) < 0) {
        return nullptr;
    }

    // 16. Methods, in the table's order; a failure carries the method's first line.
    for (MethodRow& row : methodTable) {
        line = row.firstLine;
        Ref function = Ref::steal(moduleFunctionNew(&row.def, *row.qualname, ms.str_kelvora_Tessivane,
                                                    ms.moduleDict, *row.codeField));
        if (!function) return nullptr;
        if (PyDict_SetItem(ns.get(), *row.name, function.get()) < 0) return nullptr;
    }
    line = moduleLine;

    // 17. The class: type(name, (), namespace).
    PyObject* typeArgs[] = {ms.str_Tessivane, ms.emptyTuple, ns.get()};
    return PyObject_Vectorcall(reinterpret_cast<PyObject*>(&PyType_Type), typeArgs, 3, nullptr);
}

int moduleExec(PyObject* module) {
    ModuleState& ms = moduleState;

    // 1. Re-initialisation: nothing to do for the recorded module, an error for another.
    if (moduleObject != nullptr) {
        if (moduleObject == module) {
            // Freed only once the module holds another block: a create step called
            // outside the import system leaves the module its own.
            if (droppedState != nullptr && droppedState != PyModule_GetState(module)) {
                PyMem_Free(droppedState);
            }
            droppedState = nullptr;
            return 0;
        }
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'Tessivane' has already been imported. Re-initialisation is not "
                        "supported.");
        return -1;
    }

    // 2. Record the module.
    moduleObject = Py_NewRef(module);

    // 3 to 11. The module-wide objects; a failure here adds no traceback entry.
    if (buildState(module) < 0) return execFailed();

    // 12. Module table entry under "kelvora.Tessivane", unless one is there.
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    if (modules == nullptr) return execFailedAt(moduleLine);
    if (PyDict_GetItemString(modules, "kelvora.Tessivane") == nullptr) {
        if (PyDict_SetItemString(modules, "kelvora.Tessivane", module) < 0) {
            return execFailedAt(moduleLine);
        }
    }

    // 13. Built-ins, kept for the methods.
    if (keepBuiltins() < 0) return execFailedAt(moduleLine);

    // 14. Argument tuples, variable-name tuples and code records.
    if (initCachedConstants() < 0) return execFailedAt(moduleLine);

    // 15 to 17. The class.
    int line;
    Ref cls = Ref::steal(makeClass(line));
    if (!cls) return execFailedAt(line);

    // 18. The class as module global.
    if (PyDict_SetItem(ms.moduleDict, ms.str_Tessivane, cls.get()) < 0) return execFailedAt(moduleLine);

    // 19. __test__, a new empty dict.
    Ref test = Ref::steal(PyDict_New());
    if (!test) return execFailedAt(moduleLine);
    if (PyDict_SetItem(ms.moduleDict, ms.str___test__, test.get()) < 0) return execFailedAt(moduleLine);

    // 20. Done.
    return 0;
}

PyModuleDef_Slot moduleSlots[] = {
    {Py_mod_create, reinterpret_cast<void*>(moduleCreate)},
    {Py_mod_exec, reinterpret_cast<void*>(moduleExec)},
    {0, nullptr},
};

PyMethodDef moduleMethods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduleDefinition = {
    PyModuleDef_HEAD_INIT,
    "Tessivane",   // m_name
    nullptr,       // m_doc
    0,             // m_size
    moduleMethods, // m_methods
    moduleSlots,   // m_slots
    nullptr,       // m_traverse
    nullptr,       // m_clear
    nullptr,       // m_free
};

}  // namespace

}  // namespace tessivane

PyMODINIT_FUNC PyInit_Tessivane(void) {
    return PyModuleDef_Init(&tessivane::moduleDefinition);
}
