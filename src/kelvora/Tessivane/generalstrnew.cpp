// generalStrNew: the column list and the value list of an object, by the values' own types.
// Every failure leaves the method with a traceback entry at the failing step's line.
#include <cstring>
#include <utility>

#include "bodies.hpp"
#include "operations.hpp"
#include "state.hpp"
#include "textbuilder.hpp"
#include "traceback.hpp"

namespace tessivane {

namespace {

constexpr const char* entryName = "kelvora.Tessivane.Tessivane.generalStrNew";

PyObject* fail(int line) {
    addTraceback(entryName, line, tracebackFile);
    return nullptr;
}

// A fresh item lookup of `key` in `news`, then the test of its type's `__name__` against
// `constant`, whose text is `constantText`: 1, 0, or -1 with the error set.
int typeNamed(PyObject* news, PyObject* key, PyObject* constant, const char* constantText) {
    Ref item = Ref::steal(PyObject_GetItem(news, key));
    if (!item) return -1;
    PyTypeObject* type = Py_TYPE(item.get());
    // Under the metatype `type` itself the lookup gives a static type's own name, a new str of
    // the text after the last dot of tp_name; an ASCII name is compared without making it.
    if (Py_IS_TYPE(reinterpret_cast<PyObject*>(type), &PyType_Type) &&
        !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
        const char* name = std::strrchr(type->tp_name, '.');
        name = name != nullptr ? name + 1 : type->tp_name;
        if (std::strcmp(name, constantText) == 0) return 1;
        const char* at = name;
        while (*at != '\0' && static_cast<unsigned char>(*at) < 128) ++at;
        if (*at == '\0') return 0;
    }
    Ref name = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), moduleState.str___name__));
    if (!name) return -1;
    return textEquals(name.get(), constant);
}

// `front`, then `text` stripped at both ends of the characters of `chars` (by its own `strip`
// method), then `back`.
PyObject* trimAndWrap(const TextBuilder& text, PyObject* chars, PyObject* front, PyObject* back) {
    // The `strip` of an exact str is str.strip: done on the text's buffer, within the guard
    // that its call passes through.
    if (text.isExact()) {
        if (Py_EnterRecursiveCall(guardText)) return nullptr;
        Py_LeaveRecursiveCall();
        return text.stripAndWrap(chars, front, back);
    }
    Ref whole = Ref::steal(text.object());
    if (!whole) return nullptr;
    PyObject* stripArgs[] = {whole.get(), chars};
    Ref stripped = Ref::steal(PyObject_VectorcallMethod(
        moduleState.str_strip, stripArgs, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!stripped) return nullptr;
    Ref wrapped = Ref::steal(joinTexts(front, stripped.get()));
    if (!wrapped) return nullptr;
    if (appendText(wrapped, back) < 0) return nullptr;
    return wrapped.release();
}

}  // namespace

PyObject* generalStrNewBody(PyObject* /*self*/, PyObject* ss) {
    RecursionGuard guard;
    if (!guard) return fail(85);

    // 1. Line 86: the attribute dictionary.
    Ref news = Ref::steal(callOneArg(builtinVars, ss));
    if (!news) return fail(86);

    // 2. Both texts start empty.
    TextBuilder keysstr;
    TextBuilder valuesstr;

    // 3. Line 89: the keys and their walk.
    PyObject* keysArgs[] = {news.get()};
    Ref keys = Ref::steal(PyObject_VectorcallMethod(
        moduleState.str_keys, keysArgs, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!keys) return fail(89);
    ItemWalk walk;
    if (walk.start(keys.get()) < 0) return fail(89);

    for (;;) {
        Ref key;
        int more = walk.next(key);
        if (more < 0) return fail(89);
        if (more == 0) break;

        // 4.1. Line 90: the column name behind its separator.
        {
            if (keysstr.join(moduleState.str_quoteCommaQuote) < 0) return fail(90);
            Ref name = Ref::steal(doubledName(key.get()));
            if (!name) return fail(90);
            if (keysstr.join(name.get()) < 0) return fail(90);
        }

        // 4.2. Line 91: the first lookup, compared with None.
        int isNone;
        {
            Ref item = Ref::steal(PyObject_GetItem(news.get(), key.get()));
            if (!item) return fail(91);
            isNone = equalsNone(item.get());
            if (isNone < 0) return fail(91);
        }

        // 4.3. Line 92: NULL.
        if (isNone) {
            if (valuesstr.join(moduleState.str_comma) < 0) return fail(92);
            if (valuesstr.join(moduleState.str_NULL) < 0) return fail(92);
            continue;
        }

        // 4.4. Line 94: the second lookup, its type named "int"?
        int isInt = typeNamed(news.get(), key.get(), moduleState.str_int, "int");
        if (isInt < 0) return fail(94);

        // 4.5. Line 95: the third lookup, written as its text.
        if (isInt) {
            if (valuesstr.join(moduleState.str_comma) < 0) return fail(95);
            Ref item = Ref::steal(PyObject_GetItem(news.get(), key.get()));
            if (!item) return fail(95);
            Ref text = Ref::steal(textOf(item.get()));
            if (!text) return fail(95);
            if (valuesstr.join(text.get()) < 0) return fail(95);
            continue;
        }

        // 4.6. Line 96: the third lookup, its type named "str"?
        int isStr = typeNamed(news.get(), key.get(), moduleState.str_str, "str");
        if (isStr < 0) return fail(96);

        // 4.7. Line 97: the fourth lookup, written as a quoted text.
        if (isStr) {
            if (valuesstr.join(moduleState.str_commaQuote) < 0) return fail(97);
            Ref item = Ref::steal(PyObject_GetItem(news.get(), key.get()));
            if (!item) return fail(97);
            Ref text = Ref::steal(textOf(item.get()));
            if (!text) return fail(97);
            Ref doubled = Ref::steal(doubleQuotes(text.get()));
            if (!doubled) return fail(97);
            if (valuesstr.join(doubled.get()) < 0) return fail(97);
            if (valuesstr.join(moduleState.str_quote) < 0) return fail(97);
        }
        // 4.8. Any other value: its column and no value.
    }

    // 5. Line 98: the column list, trimmed of double quotes and commas.
    Ref keysList = Ref::steal(trimAndWrap(keysstr, moduleState.str_commaQuote,
                                          moduleState.str_openParenQuote,
                                          moduleState.str_quoteCloseParen));
    if (!keysList) return fail(98);

    // 6. Line 99: the value list, trimmed of commas.
    Ref valuesList = Ref::steal(trimAndWrap(valuesstr, moduleState.str_comma,
                                            moduleState.str_openParen, moduleState.str_closeParen));
    if (!valuesList) return fail(99);

    // 7. Line 100: the result pair.
    PyObject* pair = PyTuple_Pack(2, keysList.get(), valuesList.get());
    if (pair == nullptr) return fail(100);
    return pair;
}

}  // namespace tessivane
