// generalStrNew: the column list and the value list of an object, by the values' own types.
// Every failure leaves the method with a traceback entry at the failing step's line.
#include <utility>

#include "bodies.hpp"
#include "operations.hpp"
#include "state.hpp"
#include "traceback.hpp"

namespace tessivane {

namespace {

constexpr const char* entryName = "kelvora.Tessivane.Tessivane.generalStrNew";

PyObject* fail(int line) {
    addTraceback(entryName, line, tracebackFile);
    return nullptr;
}

// A fresh item lookup of `key` in `news`, then the test of its type's `__name__` against
// `constant`: 1, 0, or -1 with the error set.
int typeNamed(PyObject* news, PyObject* key, PyObject* constant) {
    Ref item = Ref::steal(PyObject_GetItem(news, key));
    if (!item) return -1;
    Ref name = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(item.get())),
                                           moduleState.str___name__));
    if (!name) return -1;
    return textEquals(name.get(), constant);
}

// `front`, then `text` stripped at both ends of the characters of `chars` (by its own `strip`
// method), then `back`.
PyObject* trimAndWrap(PyObject* text, PyObject* chars, PyObject* front, PyObject* back) {
    Ref strip = Ref::steal(PyObject_GetAttr(text, moduleState.str_strip));
    if (!strip) return nullptr;
    Ref stripped = Ref::steal(callOneArg(strip.get(), chars));
    if (!stripped) return nullptr;
    Ref opened = Ref::steal(joinTexts(front, stripped.get()));
    if (!opened) return nullptr;
    return joinTexts(opened.get(), back);
}

}  // namespace

PyObject* generalStrNewBody(PyObject* /*self*/, PyObject* ss) {
    // 1. Line 86: the attribute dictionary.
    Ref news = Ref::steal(callOneArg(builtinVars, ss));
    if (!news) return fail(86);

    // 2. Both texts start empty.
    Ref keysstr = Ref::incref(moduleState.str_empty);
    Ref valuesstr = Ref::incref(moduleState.str_empty);

    // 3. Line 89: the keys and their walk.
    Ref keysMethod = Ref::steal(PyObject_GetAttr(news.get(), moduleState.str_keys));
    if (!keysMethod) return fail(89);
    Ref keys = Ref::steal(callNoArgs(keysMethod.get()));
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
            Ref separated = Ref::steal(joinTexts(keysstr.get(), moduleState.str_quoteCommaQuote));
            if (!separated) return fail(90);
            Ref name = Ref::steal(doubledName(key.get()));
            if (!name) return fail(90);
            Ref joined = Ref::steal(joinTexts(separated.get(), name.get()));
            if (!joined) return fail(90);
            keysstr = std::move(joined);
        }

        // 4.2. Line 91: the first lookup, compared with None.
        int isNone;
        {
            Ref item = Ref::steal(PyObject_GetItem(news.get(), key.get()));
            if (!item) return fail(91);
            Ref compared = Ref::steal(PyObject_RichCompare(item.get(), Py_None, Py_EQ));
            if (!compared) return fail(91);
            isNone = truthOf(compared.get());
            if (isNone < 0) return fail(91);
        }

        // 4.3. Line 92: NULL.
        if (isNone) {
            Ref separated = Ref::steal(joinTexts(valuesstr.get(), moduleState.str_comma));
            if (!separated) return fail(92);
            Ref joined = Ref::steal(joinTexts(separated.get(), moduleState.str_NULL));
            if (!joined) return fail(92);
            valuesstr = std::move(joined);
            continue;
        }

        // 4.4. Line 94: the second lookup, its type named "int"?
        int isInt = typeNamed(news.get(), key.get(), moduleState.str_int);
        if (isInt < 0) return fail(94);

        // 4.5. Line 95: the third lookup, written as its text.
        if (isInt) {
            Ref separated = Ref::steal(joinTexts(valuesstr.get(), moduleState.str_comma));
            if (!separated) return fail(95);
            Ref item = Ref::steal(PyObject_GetItem(news.get(), key.get()));
            if (!item) return fail(95);
            Ref text = Ref::steal(textOf(item.get()));
            if (!text) return fail(95);
            Ref joined = Ref::steal(joinTexts(separated.get(), text.get()));
            if (!joined) return fail(95);
            valuesstr = std::move(joined);
            continue;
        }

        // 4.6. Line 96: the third lookup, its type named "str"?
        int isStr = typeNamed(news.get(), key.get(), moduleState.str_str);
        if (isStr < 0) return fail(96);

        // 4.7. Line 97: the fourth lookup, written as a quoted text.
        if (isStr) {
            Ref opened = Ref::steal(joinTexts(valuesstr.get(), moduleState.str_commaQuote));
            if (!opened) return fail(97);
            Ref item = Ref::steal(PyObject_GetItem(news.get(), key.get()));
            if (!item) return fail(97);
            Ref text = Ref::steal(textOf(item.get()));
            if (!text) return fail(97);
            Ref doubled = Ref::steal(doubleQuotes(text.get()));
            if (!doubled) return fail(97);
            Ref filled = Ref::steal(joinTexts(opened.get(), doubled.get()));
            if (!filled) return fail(97);
            Ref joined = Ref::steal(joinTexts(filled.get(), moduleState.str_quote));
            if (!joined) return fail(97);
            valuesstr = std::move(joined);
        }
        // 4.8. Any other value: its column and no value.
    }

    // 5. Line 98: the column list, trimmed of double quotes and commas.
    {
        Ref wrapped = Ref::steal(trimAndWrap(keysstr.get(), moduleState.str_commaQuote,
                                             moduleState.str_openParenQuote,
                                             moduleState.str_quoteCloseParen));
        if (!wrapped) return fail(98);
        keysstr = std::move(wrapped);
    }

    // 6. Line 99: the value list, trimmed of commas.
    {
        Ref wrapped = Ref::steal(trimAndWrap(valuesstr.get(), moduleState.str_comma,
                                             moduleState.str_openParen, moduleState.str_closeParen));
        if (!wrapped) return fail(99);
        valuesstr = std::move(wrapped);
    }

    // 7. Line 100: the result pair.
    PyObject* pair = PyTuple_Pack(2, keysstr.get(), valuesstr.get());
    if (pair == nullptr) return fail(100);
    return pair;
}

}  // namespace tessivane
