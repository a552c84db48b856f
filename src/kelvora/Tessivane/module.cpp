// The module's entry, its create and exec steps, and the module-wide words.
#include <cstdint>

#include "arguments.hpp"
#include "function.hpp"
#include "state.hpp"
#include "traceback.hpp"

namespace tessivane {

// The interpreter that owns the module; -1 until the first create step. Never reset.
static int64_t ownerInterpreterId = -1;
// The recorded module object (strong), null until an exec step records it.
static PyObject* moduleObject = nullptr;
// When the create step hands the recorded module out again, the interpreter drops the
// module's state block and gives it a fresh one at the exec step; the dropped block is
// noted here and freed by that exec step.
static void* droppedState = nullptr;

PyObject* builtinOpen = nullptr;
PyObject* builtinVars = nullptr;

namespace {

const char* const initEntryName = "init kelvora.Tessivane";
constexpr int moduleLine = 2;

PyMethodDef methodTable[] = {
    {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(initEntry)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"removesapce",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(removesapceEntry)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"generalPy", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(generalPyEntry)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"generalStr",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(generalStrEntry)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"generalStrNew",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(generalStrNewEntry)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
};

// One row of step 16: the method's record, its name, qualified name, code record and line.
struct MethodRow {
    PyMethodDef* def;
    PyObject** name;
    PyObject** qualname;
    PyObject** code;
    int line;
};

const MethodRow methodRows[] = {
    {&methodTable[0], &moduleState.str___init__, &moduleState.str_Tessivane___init__,
     &moduleState.initCode, 5},
    {&methodTable[1], &moduleState.str_removesapce, &moduleState.str_Tessivane_removesapce,
     &moduleState.removesapceCode, 9},
    {&methodTable[2], &moduleState.str_generalPy, &moduleState.str_Tessivane_generalPy,
     &moduleState.generalPyCode, 15},
    {&methodTable[3], &moduleState.str_generalStr, &moduleState.str_Tessivane_generalStr,
     &moduleState.generalStrCode, 52},
    {&methodTable[4], &moduleState.str_generalStrNew, &moduleState.str_Tessivane_generalStrNew,
     &moduleState.generalStrNewCode, 85},
};

// Stores a new reference in a module-wide field, replacing what a failed import left there.
void storeField(PyObject** field, PyObject* obj) {
    PyObject* old = *field;
    *field = obj;
    Py_XDECREF(old);
}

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

// The failure path of the exec step: the traceback entry (from step 12 on) and the module
// object dropped, so that a later import starts afresh.
int execFailed(int tracebackLine) {
    if (tracebackLine != 0) addTraceback(initEntryName, tracebackLine, tracebackFile);
    Py_CLEAR(moduleObject);
    return -1;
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

int moduleExec(PyObject* module) {
    ModuleState& ms = moduleState;

    // 1. Re-initialisation.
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

    // 3. Module dictionary.
    PyObject* dict = PyModule_GetDict(module);
    if (dict == nullptr) return execFailed(0);
    storeField(&ms.moduleDict, Py_NewRef(dict));

    // 4. Builtins module (borrowed from the module table).
    PyObject* builtins = PyImport_AddModule("builtins");
    if (builtins == nullptr) return execFailed(0);
    storeField(&ms.builtinsModule, Py_NewRef(builtins));

    // 5. __builtins__.
    if (PyObject_SetAttrString(module, "__builtins__", ms.builtinsModule) < 0) return execFailed(0);

    // 6. Version check: major and minor only.
    if ((Py_Version >> 16) != 0x030C) {
        char warning[200];
        PyOS_snprintf(warning, sizeof(warning),
                      "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                      3, 12, "kelvora.Tessivane", "does not match",
                      static_cast<int>((Py_Version >> 24) & 0xFF),
                      static_cast<int>((Py_Version >> 16) & 0xFF));
        if (PyErr_WarnEx(nullptr, warning, 1) < 0) return execFailed(0);
    }

    // 7. Empty tuple.
    PyObject* emptyTuple = PyTuple_New(0);
    if (emptyTuple == nullptr) return execFailed(0);
    storeField(&ms.emptyTuple, emptyTuple);

    // 8. Empty byte string.
    PyObject* emptyBytes = PyBytes_FromStringAndSize(nullptr, 0);
    if (emptyBytes == nullptr) return execFailed(0);
    storeField(&ms.emptyBytes, emptyBytes);

    // 9. Function type, made ready once per process.
    PyTypeObject* functionType = moduleFunctionType();
    if (functionType == nullptr) return execFailed(0);
    storeField(&ms.functionType, Py_NewRef(reinterpret_cast<PyObject*>(functionType)));

    // 10. Text constants.
    if (initStringTable() < 0) return execFailed(0);

    // 11. Integer 0.
    PyObject* zero = PyLong_FromLong(0);
    if (zero == nullptr) return execFailed(0);
    storeField(&ms.intZero, zero);

    // 12. Module table entry under "kelvora.Tessivane", unless one is there.
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    if (modules == nullptr) return execFailed(moduleLine);
    if (PyDict_GetItemString(modules, "kelvora.Tessivane") == nullptr) {
        if (PyDict_SetItemString(modules, "kelvora.Tessivane", module) < 0) {
            return execFailed(moduleLine);
        }
    }

    // 13. Built-ins, kept for the methods.
    PyObject* open = lookUpBuiltin(ms.str_open);
    storeField(&builtinOpen, open);
    if (open == nullptr) return execFailed(moduleLine);
    PyObject* vars = lookUpBuiltin(ms.str_vars);
    storeField(&builtinVars, vars);
    if (vars == nullptr) return execFailed(moduleLine);

    // 14. Cached constants.
    if (initCachedConstants() < 0) return execFailed(moduleLine);

    // 15. Class namespace.
    Ref ns = Ref::steal(PyDict_New());
    if (!ns) return execFailed(moduleLine);
    if (PyObject_SetItem(ns.get(), ms.str___module__, ms.str_kelvora_Tessivane) < 0 ||
        PyObject_SetItem(ns.get(), ms.str___qualname__, ms.str_Tessivane) < 0) {
        return execFailed(moduleLine);
    }

    // 16. Methods, in the table's order.
    for (const MethodRow& row : methodRows) {
        Ref function = Ref::steal(
            moduleFunctionNew(row.def, *row.qualname, ms.str_kelvora_Tessivane, ms.moduleDict, *row.code));
        if (!function) return execFailed(row.line);
        if (PyDict_SetItem(ns.get(), *row.name, function.get()) < 0) return execFailed(row.line);
    }

    // 17. The class: type(name, (), namespace).
    PyObject* typeArgs[] = {ms.str_Tessivane, ms.emptyTuple, ns.get()};
    Ref cls = Ref::steal(
        PyObject_Vectorcall(reinterpret_cast<PyObject*>(&PyType_Type), typeArgs, 3, nullptr));
    if (!cls) return execFailed(moduleLine);

    // 18. The class as module global.
    if (PyDict_SetItem(ms.moduleDict, ms.str_Tessivane, cls.get()) < 0) return execFailed(moduleLine);

    // 19. __test__.
    Ref test = Ref::steal(PyDict_New());
    if (!test) return execFailed(moduleLine);
    if (PyDict_SetItem(ms.moduleDict, ms.str___test__, test.get()) < 0) return execFailed(moduleLine);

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
