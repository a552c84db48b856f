// generalStr: the column list and the value list of an object, by the declared types in
// `keysmaps`. Every failure inside the work is discarded; the texts built so far are returned.
#include <utility>

#include "bodies.hpp"
#include "operations.hpp"
#include "shortcuts.hpp"
#include "state.hpp"
#include "textbuilder.hpp"
#include "traceback.hpp"

namespace tessivane {

namespace {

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
        if (!got[k]) return endOfIteration() < 0 ? -1 : raiseTooFew(k);
    }
    Ref third = Ref::steal(iternext(iterator.get()));
    if (third) return raiseTooMany();
    if (endOfIteration() < 0) return -1;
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
    return lowerEquals(text.get(), constant);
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

enum class ValueForm { None, Int, String, Bool, Numeric };

// Step 7: the form that the declared type of `key` picks, each test evaluated afresh, in the
// order "int", "string", "bool", "numeric". 0, or -1 with the error set.
int declaredForm(PyObject* self, PyObject* key, ValueForm& form) {
    const ModuleState& ms = moduleState;
    const struct { PyObject* constant; ValueForm form; } tests[] = {
        {ms.str_int, ValueForm::Int},
        {ms.str_string, ValueForm::String},
        {ms.str_bool, ValueForm::Bool},
        {ms.str_numeric, ValueForm::Numeric},
    };
    form = ValueForm::None;
    for (const auto& test : tests) {
        int found = declaredTypeIs(self, key, test.constant);
        if (found < 0) return -1;
        if (found) {
            form = test.form;
            break;
        }
    }
    return 0;
}

// Step 8: "," and the form of `value` joined onto `valuesstr`, which takes them only whole.
// 0, or -1 with the error set.
int appendValue(TextBuilder& valuesstr, PyObject* value, ValueForm form) {
    int isNone = equalsNone(value);
    if (isNone < 0) return -1;
    TextEntry entry(valuesstr);
    if (entry.add(moduleState.str_comma) < 0) return -1;
    if (isNone) {
        if (entry.add(moduleState.str_NULL) < 0) return -1;
        return entry.finish();
    }
    if (form == ValueForm::Numeric) {
        Ref number = PyLong_CheckExact(value) ? Ref::incref(value) : Ref::steal(PyNumber_Long(value));
        if (!number) return -1;
        if (entry.addTextOf(number.get()) < 0) return -1;
        return entry.finish();
    }
    if (form != ValueForm::String && PyLong_CheckExact(value)) {
        // An int's decimal text is always written bare.
        if (entry.addTextOf(value) < 0) return -1;
        return entry.finish();
    }
    Ref text = Ref::steal(textOf(value));
    if (!text) return -1;
    if (form != ValueForm::String && isPlainLiteral(text.get())) {
        if (entry.add(text.get()) < 0) return -1;
    } else {
        // The quoted form is one exact text, so at most two additions reach `valuesstr`.
        if (entry.addQuoted(text.get()) < 0) return -1;
    }
    return entry.finish();
}

// Steps 3 to 9. `keysstr` and `valuesstr` take each new text only once it is whole.
// 0, or -1 with the error set.
int buildLists(PyObject* self, PyObject* ss, TextBuilder& keysstr, TextBuilder& valuesstr) {
    const ModuleState& ms = moduleState;

    // 3. The attribute dictionary's items.
    Ref attributes = Ref::steal(callOneArg(builtinVars, ss));
    if (!attributes) return -1;
    Ref items = Ref::steal(PyObject_CallMethodNoArgs(attributes.get(), ms.str_items));
    if (!items) return -1;

    // 4. The walk over the items.
    ItemWalk walk;
    if (walk.start(items.get()) < 0) return -1;
    Ref key;
    Ref value;
    for (;;) {
        Ref item;
        int more = walk.next(item);
        if (more < 0) return -1;
        if (more == 0) break;

        // 5. The item unpacked into key and value.
        {
            Ref first, second;
            if (unpackPair(item.get(), first, second) < 0) return -1;
            key = std::move(first);
            value = std::move(second);
        }

        // 6. The column entry: a comma, the name in double quotes.
        {
            TextEntry entry(keysstr);
            if (entry.add(ms.str_commaQuote) < 0) return -1;
            if (entry.addDoubled(key.get()) < 0) return -1;
            if (entry.add(ms.str_quote) < 0) return -1;
            if (entry.finish() < 0) return -1;
        }

        // 7. The declared type; none of the four gives no value entry.
        ValueForm form;
        if (declaredForm(self, key.get(), form) < 0) return -1;
        if (form == ValueForm::None) continue;

        // 8. The value entry.
        if (appendValue(valuesstr, value.get(), form) < 0) return -1;
    }

    // 9. Commas trimmed at both ends, then the parentheses: keysstr first.
    if (keysstr.trimAndWrap(ms.str_comma, ms.str_openParen, ms.str_closeParen) < 0) return -1;
    return valuesstr.trimAndWrap(ms.str_comma, ms.str_openParen, ms.str_closeParen);
}

}  // namespace

PyObject* generalStrBody(PyObject* self, PyObject* ss) {
    HandledException handled;

    // 1. Both texts start empty.
    TextBuilder keysstr;
    TextBuilder valuesstr;

    // 2. Steps 3 to 9 are protected, inside the call's recursion guard: a failure is
    // discarded, the texts stay as last assigned.
    RecursionGuard guard;
    if (!guard || buildLists(self, ss, keysstr, valuesstr) < 0) handled.discardPending();

    // 10. Line 83: the result pair.
    Ref keysText = Ref::steal(keysstr.take());
    Ref valuesText = keysText ? Ref::steal(valuesstr.take()) : Ref();
    PyObject* pair = valuesText ? PyTuple_Pack(2, keysText.get(), valuesText.get()) : nullptr;
    if (pair == nullptr) return failAt(generalStrMethod, 83);
    return pair;
}

}  // namespace tessivane
