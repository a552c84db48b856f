// generalStr: the column list and the value list of an object, by the declared types in
// `keysmaps`. Every failure inside the work is discarded; the texts built so far are returned.
#include <initializer_list>
#include <utility>

#include "bodies.hpp"
#include "operations.hpp"
#include "state.hpp"
#include "traceback.hpp"

namespace tessivane {

namespace {

constexpr const char* entryName = "kelvora.Tessivane.Tessivane.generalStr";

// `left` followed by a double quote, `text` (a str) with its double quotes doubled and a
// double quote.
PyObject* joinQuoted(PyObject* left, PyObject* text) {
    Ref opened = Ref::steal(joinTexts(left, moduleState.str_quote));
    if (!opened) return nullptr;
    Ref doubled = Ref::steal(doubleQuotes(text));
    if (!doubled) return nullptr;
    Ref filled = Ref::steal(joinTexts(opened.get(), doubled.get()));
    if (!filled) return nullptr;
    return joinTexts(filled.get(), moduleState.str_quote);
}

int raiseTooMany() {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t(2));
    return -1;
}

int raiseTooFew(Py_ssize_t count) {
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", count,
                 count == 1 ? "" : "s");
    return -1;
}

// Unpacks `item` into exactly two objects; 0, or -1 with the error set.
int unpackPair(PyObject* item, Ref& first, Ref& second) {
    if (PyTuple_CheckExact(item) || PyList_CheckExact(item)) {
        bool isTuple = PyTuple_CheckExact(item);
        Py_ssize_t size = isTuple ? PyTuple_GET_SIZE(item) : PyList_GET_SIZE(item);
        if (size > 2) return raiseTooMany();
        if (size < 2) return raiseTooFew(size);
        first = Ref::incref(isTuple ? PyTuple_GET_ITEM(item, 0) : PyList_GET_ITEM(item, 0));
        second = Ref::incref(isTuple ? PyTuple_GET_ITEM(item, 1) : PyList_GET_ITEM(item, 1));
        return 0;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(item));
    if (!iterator) return -1;
    iternextfunc iternext = Py_TYPE(iterator.get())->tp_iternext;
    Ref got[2];
    for (Py_ssize_t k = 0; k < 2; ++k) {
        got[k] = Ref::steal(iternext(iterator.get()));
        if (!got[k]) {
            if (PyErr_Occurred()) {
                if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return -1;
                PyErr_Clear();
            }
            return raiseTooFew(k);
        }
    }
    Ref third = Ref::steal(iternext(iterator.get()));
    if (third) return raiseTooMany();
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return -1;
        PyErr_Clear();
    }
    first = std::move(got[0]);
    second = std::move(got[1]);
    return 0;
}

// One declared-type test, from a fresh read of `keysmaps`: 1 when the declared type of `key`,
// lower-cased, is `constant`; 0 when not; -1 with the error set.
int declaredTypeIs(PyObject* self, PyObject* key, PyObject* constant) {
    Ref keysmaps = Ref::steal(PyObject_GetAttr(self, moduleState.str_keysmaps));
    if (!keysmaps) return -1;
    Ref declared = Ref::steal(PyObject_GetItem(keysmaps.get(), key));
    if (!declared) return -1;
    Ref text = Ref::steal(textOf(declared.get()));
    if (!text) return -1;
    Ref lower = Ref::steal(PyObject_GetAttr(text.get(), moduleState.str_lower));
    if (!lower) return -1;
    Ref lowered = Ref::steal(callNoArgs(lower.get()));
    if (!lowered) return -1;
    return textEquals(lowered.get(), constant);
}

// A text written bare under "int" and "bool": [+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)? in full,
// with ASCII digits, or True or False in any letter case. Anything else is quoted.
bool isPlainLiteral(PyObject* text) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    auto at = [&](Py_ssize_t k) -> Py_UCS4 { return k < length ? PyUnicode_READ(kind, data, k) : 0; };
    auto isDigit = [&](Py_ssize_t k) { Py_UCS4 ch = at(k); return ch >= '0' && ch <= '9'; };
    auto isWord = [&](const char* word) {
        Py_ssize_t k = 0;
        for (; word[k] != '\0'; ++k) {
            Py_UCS4 ch = at(k);
            if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
            if (ch != Py_UCS4(word[k])) return false;
        }
        return k == length;
    };
    if (isWord("true") || isWord("false")) return true;

    Py_ssize_t k = 0;
    if (at(k) == '+' || at(k) == '-') ++k;
    Py_ssize_t digits = 0;
    for (; isDigit(k); ++k) ++digits;
    if (at(k) == '.') {
        ++k;
        for (; isDigit(k); ++k) ++digits;
    }
    if (digits == 0) return false;
    if (at(k) == 'e' || at(k) == 'E') {
        ++k;
        if (at(k) == '+' || at(k) == '-') ++k;
        Py_ssize_t exponentDigits = 0;
        for (; isDigit(k); ++k) ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    return k == length;
}

enum class ValueForm { Int, String, Bool, Numeric };

// Steps 3 to 9. `keysstr` and `valuesstr` take each new text only once it is whole.
// 0, or -1 with the error set.
int buildLists(PyObject* self, PyObject* ss, Ref& keysstr, Ref& valuesstr) {
    // 3. The attribute dictionary's items.
    Ref attributes = Ref::steal(callOneArg(builtinVars, ss));
    if (!attributes) return -1;
    Ref itemsMethod = Ref::steal(PyObject_GetAttr(attributes.get(), moduleState.str_items));
    if (!itemsMethod) return -1;
    Ref items = Ref::steal(callNoArgs(itemsMethod.get()));
    if (!items) return -1;

    // 4. The walk.
    ItemWalk walk;
    if (walk.start(items.get()) < 0) return -1;
    Ref key;
    Ref value;
    for (;;) {
        Ref item;
        int more = walk.next(item);
        if (more < 0) return -1;
        if (more == 0) break;

        // 5. Unpacking into key and value.
        {
            Ref first, second;
            if (unpackPair(item.get(), first, second) < 0) return -1;
            key = std::move(first);
            value = std::move(second);
        }

        // 6. The column entry.
        {
            Ref opened = Ref::steal(joinTexts(keysstr.get(), moduleState.str_commaQuote));
            if (!opened) return -1;
            Ref name = Ref::steal(doubledName(key.get()));
            if (!name) return -1;
            Ref named = Ref::steal(joinTexts(opened.get(), name.get()));
            if (!named) return -1;
            Ref entry = Ref::steal(joinTexts(named.get(), moduleState.str_quote));
            if (!entry) return -1;
            keysstr = std::move(entry);
        }

        // 7. The declared type, each test evaluated afresh.
        ValueForm form = ValueForm::Int;
        {
            const struct { PyObject* constant; ValueForm form; } tests[] = {
                {moduleState.str_int, ValueForm::Int},
                {moduleState.str_string, ValueForm::String},
                {moduleState.str_bool, ValueForm::Bool},
                {moduleState.str_numeric, ValueForm::Numeric},
            };
            int found = 0;
            for (const auto& test : tests) {
                found = declaredTypeIs(self, key.get(), test.constant);
                if (found < 0) return -1;
                if (found) {
                    form = test.form;
                    break;
                }
            }
            if (!found) continue;
        }

        // 8. The value entry.
        {
            Ref compared = Ref::steal(PyObject_RichCompare(value.get(), Py_None, Py_EQ));
            if (!compared) return -1;
            int isNone = truthOf(compared.get());
            if (isNone < 0) return -1;
            Ref separated = Ref::steal(joinTexts(valuesstr.get(), moduleState.str_comma));
            if (!separated) return -1;
            Ref entry;
            if (isNone) {
                entry = Ref::steal(joinTexts(separated.get(), moduleState.str_NULL));
            } else if (form == ValueForm::Numeric) {
                Ref number = PyLong_CheckExact(value.get()) ? Ref::incref(value.get())
                                                            : Ref::steal(PyNumber_Long(value.get()));
                if (!number) return -1;
                Ref digits = Ref::steal(textOf(number.get()));
                if (!digits) return -1;
                entry = Ref::steal(joinTexts(separated.get(), digits.get()));
            } else {
                Ref text = Ref::steal(textOf(value.get()));
                if (!text) return -1;
                if (form != ValueForm::String && isPlainLiteral(text.get())) {
                    entry = Ref::steal(joinTexts(separated.get(), text.get()));
                } else {
                    entry = Ref::steal(joinQuoted(separated.get(), text.get()));
                }
            }
            if (!entry) return -1;
            valuesstr = std::move(entry);
        }
    }

    // 9. Commas trimmed at both ends, then the parentheses: keysstr first.
    for (Ref* text : {&keysstr, &valuesstr}) {
        Ref strip = Ref::steal(PyObject_GetAttr(text->get(), moduleState.str_strip));
        if (!strip) return -1;
        Ref stripped = Ref::steal(callOneArg(strip.get(), moduleState.str_comma));
        if (!stripped) return -1;
        Ref opened = Ref::steal(joinTexts(moduleState.str_openParen, stripped.get()));
        if (!opened) return -1;
        Ref closed = Ref::steal(joinTexts(opened.get(), moduleState.str_closeParen));
        if (!closed) return -1;
        *text = std::move(closed);
    }
    return 0;
}

}  // namespace

PyObject* generalStrBody(PyObject* self, PyObject* ss) {
    HandledException handled;

    // 1. Both texts start empty.
    Ref keysstr = Ref::incref(moduleState.str_empty);
    Ref valuesstr = Ref::incref(moduleState.str_empty);

    // 2. Steps 3 to 9 are protected: a failure is discarded, the texts stay as last assigned.
    if (buildLists(self, ss, keysstr, valuesstr) < 0) {
        PyErr_Clear();
        handled.putBack();
    }

    // 10. The result pair.
    PyObject* pair = PyTuple_Pack(2, keysstr.get(), valuesstr.get());
    if (pair == nullptr) {
        addTraceback(entryName, 83, tracebackFile);
        return nullptr;
    }
    return pair;
}

}  // namespace tessivane
