// removesapce: every tab turned into a space and every run of spaces into one, pass by pass
// (at once for an exact str, whose passes are fixed).
#include <cstring>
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

// Whether `ch` is a space or a tab: the two characters that the passes touch.
inline bool isBlank(Py_UCS4 ch) { return ch == ' ' || ch == '\t'; }

// `text` (of characters `Char`) with every run of spaces and tabs made one space; `text`
// itself when it holds no tab and no two adjacent spaces. A new reference, or null.
template <typename Char>
PyObject* collapsedOf(PyObject* text) {
    const Char* from = static_cast<const Char*>(PyUnicode_DATA(text));
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);

    // The first blank that changes: a tab, or a space with a blank after it.
    Py_ssize_t front = 0;
    for (; front < length; ++front) {
        Char ch = from[front];
        if (ch == '\t' || (ch == ' ' && front + 1 < length && isBlank(from[front + 1]))) break;
    }
    if (front == length) return Py_NewRef(text);

    Py_ssize_t kept = front;
    for (Py_ssize_t k = front; k < length; ++kept) {
        if (!isBlank(from[k++])) continue;
        while (k < length && isBlank(from[k])) ++k;
    }
    // Of the same kind: every character but spaces and tabs stays.
    PyObject* collapsed = PyUnicode_New(kept, PyUnicode_MAX_CHAR_VALUE(text));
    if (collapsed == nullptr) return nullptr;
    Char* to = static_cast<Char*>(PyUnicode_DATA(collapsed));
    std::memcpy(to, from, front * sizeof(Char));
    Py_ssize_t at = front;
    for (Py_ssize_t k = front; k < length;) {
        Char ch = from[k++];
        if (isBlank(ch)) {
            ch = ' ';
            while (k < length && isBlank(from[k])) ++k;
        }
        to[at++] = ch;
    }
    return collapsed;
}

// What the remaining passes make of the exact str `text`. Its replace and find are those of
// str, so from here on every pass is fixed: the passes end with each run of spaces and tabs
// made one space (runs neither vanish nor merge), and with `text` itself when it holds no tab
// and no two adjacent spaces, as str.replace gives back an exact str that it leaves unchanged.
// Every later call is made at the depth of this pass's first replace, which passes the
// recursion guard twice (the slot call's and the method's own), so the guard is passed here
// twice too. A new reference, or null with the error set.
PyObject* collapsedExact(PyObject* text) {
    if (Py_EnterRecursiveCall(guardText)) return nullptr;
    PyObject* result = nullptr;
    if (!Py_EnterRecursiveCall(guardText)) {
        switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: result = collapsedOf<Py_UCS1>(text); break;
        case PyUnicode_2BYTE_KIND: result = collapsedOf<Py_UCS2>(text); break;
        default: result = collapsedOf<Py_UCS4>(text); break;
        }
        Py_LeaveRecursiveCall();
    }
    Py_LeaveRecursiveCall();
    return result;
}

// Steps 1 to 3 of a pass: the text form of `i` with pairs of spaces halved, then tabs made
// spaces; `settled` is set when that is already the outcome of every remaining pass. A new
// reference, or null with the error set.
PyObject* replaced(PyObject* i, bool& settled) {
    // 1. Conversion.
    Ref converted = Ref::steal(PyUnicode_CheckExact(i) ? Py_NewRef(i) : PyObject_Str(i));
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

// Steps 5 and 6 of a pass: whether `i` still holds two adjacent spaces, by its own find.
// 1, 0, or -1 with the error set.
int holdsTwoSpaces(PyObject* i) {
    // 5, 6. An exact str's find is str.find, whose call passes one recursion guard; its
    // result is an int, so the comparison with 0 is the plain one.
    if (PyUnicode_CheckExact(i)) {
        if (Py_EnterRecursiveCall(guardText)) return -1;
        Py_ssize_t found = PyUnicode_Find(i, moduleState.str_twoSpaces, 0, PY_SSIZE_T_MAX, 1);
        Py_LeaveRecursiveCall();
        if (found == -2) return -1;
        return found >= 0;
    }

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
    RecursionGuard guard;
    if (!guard) return fail(9);
    // The body's own reference to `i`, held for the whole call.
    Ref i = Ref::incref(argument);
    for (;;) {
        // 1 to 3. Line 11.
        bool settled = false;
        Ref result = Ref::steal(replaced(i.get(), settled));
        if (!result) return fail(11);

        // 4. Assignment: the previous value goes only now.
        i = std::move(result);

        // A collapsed text holds no two adjacent spaces, so its find (that of str) finds none.
        if (settled) return i.release();

        // 5, 6. Line 12.
        int again = holdsTwoSpaces(i.get());
        if (again < 0) return fail(12);

        // 7. Decision.
        if (!again) return i.release();
    }
}

}  // namespace tessivane
