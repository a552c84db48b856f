// removesapce: every tab turned into a space and every run of spaces into one, pass by pass
// (at once for an exact str, whose passes are fixed).
#include <utility>

#include "bodies.hpp"
#include "operations.hpp"
#include "shortcuts.hpp"
#include "state.hpp"
#include "traceback.hpp"

namespace tessivane {

namespace {

// Steps 1 to 3 of a pass: the text form of `i` with pairs of spaces halved, then tabs made
// spaces, each `replace` looked up on the object at hand, so that a str subclass that a text
// conversion returns has its own used. `settled` is set when the outcome is already that of
// every remaining pass (an exact str, whose replace and find are those of str). A new
// reference, or null with the error set.
PyObject* replaced(PyObject* i, bool& settled) {
    // 1. Conversion.
    Ref converted = Ref::steal(textOf(i));
    if (!converted) return nullptr;

    // 2. First replacement: "  " by " ".
    if (PyUnicode_CheckExact(converted.get())) {
        settled = true;
        return collapsedExact(converted.get());
    }
    Ref replace = Ref::steal(PyObject_GetAttr(converted.get(), moduleState.str_replace));
    converted.reset();
    if (!replace) return nullptr;
    Ref halved = Ref::steal(callWithTuple(replace.get(), moduleState.replaceSpacesArgs));
    replace.reset();
    if (!halved) return nullptr;

    // 3. Second replacement: "\t" by " ".
    if (PyUnicode_CheckExact(halved.get())) {
        settled = true;
        return collapsedExact(halved.get());
    }
    replace = Ref::steal(PyObject_GetAttr(halved.get(), moduleState.str_replace));
    halved.reset();
    if (!replace) return nullptr;
    return callWithTuple(replace.get(), moduleState.replaceTabArgs);
}

}  // namespace

PyObject* removesapceBody(PyObject* argument) {
    RecursionGuard guard;
    if (!guard) return failAt(removesapceMethod, 9);
    // The body's own reference to `i`, held for the whole call.
    Ref i = Ref::incref(argument);
    for (;;) {
        // 1 to 3. Line 11: converted, then both replacements.
        bool settled = false;
        Ref result = Ref::steal(replaced(i.get(), settled));
        if (!result) return failAt(removesapceMethod, 11);

        // 4. The new value of i; the previous one goes only now.
        i = std::move(result);

        // A collapsed text holds no two adjacent spaces, so its find (that of str) finds none.
        if (settled) return i.release();

        // 5, 6. Line 12: find("  ") compared with 0.
        int again = holdsTwoSpaces(i.get());
        if (again < 0) return failAt(removesapceMethod, 12);

        // 7. Another pass while two spaces are left.
        if (!again) return i.release();
    }
}

}  // namespace tessivane
