// removesapce: every tab turned into a space and every run of spaces into one, pass by pass.
#include <utility>

#include "bodies.hpp"
#include "operations.hpp"
#include "state.hpp"
#include "traceback.hpp"

namespace tessivane {

namespace {

constexpr const char* entryName = "kelvora.Tessivane.Tessivane.removesapce";

// Each pass looks its methods up on the object at hand, so a str subclass that a text
// conversion returns has its own replace and find used.

// Steps 1 to 3 of a pass: the text form of `i` with pairs of spaces halved, then tabs made
// spaces. A new reference, or null with the error set.
PyObject* replaced(PyObject* i) {
    // 1. Conversion.
    Ref converted = Ref::steal(PyUnicode_CheckExact(i) ? Py_NewRef(i) : PyObject_Str(i));
    if (!converted) return nullptr;

    // 2. First replacement: "  " by " ".
    Ref replace = Ref::steal(PyObject_GetAttr(converted.get(), moduleState.str_replace));
    converted.reset();
    if (!replace) return nullptr;
    Ref halved = Ref::steal(callWithTuple(replace.get(), moduleState.replaceSpacesArgs));
    replace.reset();
    if (!halved) return nullptr;

    // 3. Second replacement: "\t" by " ".
    replace = Ref::steal(PyObject_GetAttr(halved.get(), moduleState.str_replace));
    halved.reset();
    if (!replace) return nullptr;
    return callWithTuple(replace.get(), moduleState.replaceTabArgs);
}

// Steps 5 and 6 of a pass: whether `i` still holds two adjacent spaces, by its own find.
// 1, 0, or -1 with the error set.
int holdsTwoSpaces(PyObject* i) {
    // 5. Search.
    Ref find = Ref::steal(PyObject_GetAttr(i, moduleState.str_find));
    if (!find) return -1;
    Ref found = Ref::steal(callOneArg(find.get(), moduleState.str_twoSpaces));
    find.reset();
    if (!found) return -1;

    // 6. Test.
    Ref compared = Ref::steal(PyObject_RichCompare(found.get(), moduleState.intZero, Py_GE));
    found.reset();
    if (!compared) return -1;
    return truthOf(compared.get());
}

PyObject* fail(int line) {
    addTraceback(entryName, line, tracebackFile);
    return nullptr;
}

}  // namespace

PyObject* removesapceBody(PyObject* argument) {
    // The body's own reference to `i`, held for the whole call.
    Ref i = Ref::incref(argument);
    for (;;) {
        // 1 to 3. Line 11.
        Ref result = Ref::steal(replaced(i.get()));
        if (!result) return fail(11);

        // 4. Assignment: the previous value goes only now.
        i = std::move(result);

        // 5, 6. Line 12.
        int again = holdsTwoSpaces(i.get());
        if (again < 0) return fail(12);

        // 7. Decision.
        if (!again) return i.release();
    }
}

}  // namespace tessivane
