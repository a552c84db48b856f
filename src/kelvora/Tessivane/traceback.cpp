// Traceback entries and the cache of their code records.
#include "traceback.hpp"

#include <cstring>

#include <frameobject.h>

#include "state.hpp"

namespace tessivane {

namespace {

struct CachedCode {
    const char* entryName;
    int line;
    PyCodeObject* code;
};

// Every entry name is one of the module's string literals, and the module has fewer
// (name, line) pairs than slots; a full cache just stops caching.
constexpr int cacheSlots = 64;
CachedCode codeCache[cacheSlots];
int cacheUsed = 0;

PyCodeObject* cachedCode(const char* entryName, int line) {
    for (int k = 0; k < cacheUsed; ++k) {
        if (codeCache[k].line == line && std::strcmp(codeCache[k].entryName, entryName) == 0)
            return codeCache[k].code;
    }
    return nullptr;
}

}  // namespace

void addTraceback(const char* entryName, int line) {
    // The code record and the frame are made with the pending exception put aside; a
    // failure there leaves its own error in place of the pending one.
    Ref pending = Ref::steal(PyErr_GetRaisedException());
    PyCodeObject* code = cachedCode(entryName, line);  // borrowed from the cache
    Ref uncachedCode;
    if (code == nullptr) {
        code = PyCode_NewEmpty(codeFileName, entryName, line);
        if (code == nullptr) return;
        if (cacheUsed < cacheSlots) {
            codeCache[cacheUsed++] = CachedCode{entryName, line, code};
        } else {
            uncachedCode = Ref::steal(reinterpret_cast<PyObject*>(code));
        }
    }
    // The code's first line is `line`, so the frame's current line is `line` too.
    Ref frame = Ref::steal(reinterpret_cast<PyObject*>(
        PyFrame_New(PyThreadState_Get(), code, moduleState.moduleDict, nullptr)));
    if (!frame) return;
    PyErr_SetRaisedException(pending.release());
    PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

PyObject* failAt(MethodIndex method, int line) {
    addTraceback(methodTable[method].entryName, line);
    return nullptr;
}

}  // namespace tessivane
