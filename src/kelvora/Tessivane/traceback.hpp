// Traceback entries added before an error leaves a method or the exec step.
#pragma once

#include "methods.hpp"

namespace tessivane {

// Adds one entry (entry name, line, the file "Tessivane.py") to the pending exception's
// traceback. The code record of each (name, line) is made once and cached. When it cannot be
// made, no entry is added and that error replaces the pending one.
void addTraceback(const char* entryName, int line);

// Adds the traceback entry of `method` at `line` and returns null, so that a failing step
// of a method reads `return failAt(method, line);`.
PyObject* failAt(MethodIndex method, int line);

}  // namespace tessivane
