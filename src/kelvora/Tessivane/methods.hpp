// The five methods of Tessivane, one row each: everything that the code records, the method
// table, the entries and the traceback entries know of a method.
#pragma once

#include "ref.hpp"

namespace tessivane {

// The parameters (self first) and then the locals of the largest method.
inline constexpr int maxVariables = 12;

struct MethodRow {
    PyMethodDef def;                    // the method-definition record, kept by address
    PyObject** name;                    // the bare name: namespace key, code record's name
    PyObject** qualname;                // "Tessivane.<name>"
    const char* entryName;              // "kelvora.Tessivane.Tessivane.<name>", in tracebacks
    int firstLine;                      // of the code record and of every argument error
    int argCount;                       // parameters, self included
    PyObject** variables[maxVariables]; // parameter names, then local names; null-terminated
    PyObject** varnamesField;           // where ModuleState keeps the tuple of variables
    PyObject** codeField;               // where ModuleState keeps the code record
};

// In the order of the class namespace.
enum MethodIndex { initMethod, removesapceMethod, generalPyMethod, generalStrMethod,
                   generalStrNewMethod, methodCount };

extern MethodRow methodTable[methodCount];

}  // namespace tessivane
