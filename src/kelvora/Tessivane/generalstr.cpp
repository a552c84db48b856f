// generalStr: the column list and the value list of an object, by the declared types in
// `keysmaps`. Every failure inside the work is discarded; the texts built so far are returned.
#include <initializer_list>
#include <utility>

#include "bodies.hpp"
#include "operations.hpp"
#include "state.hpp"
#include "textbuilder.hpp"
#include "traceback.hpp"

namespace tessivane {

namespace {

constexpr const char* entryName = "kelvora.Tessivane.Tessivane.generalStr";

// One entry joined onto a text from left to right; the text takes it only once it is whole.
// Exact strs joined to an exact str run no code: they wait, and are copied in one step at the
// end. A join that may run code (a text or a piece of another type, by its own addition) is
// made at once, in its place in the order, on a str object of the text.
class EntryJoin {
public:
    explicit EntryJoin(TextBuilder& text) : text_(text) {}

    // `piece` is borrowed and must stay alive until finish(). 0, or -1 with the error set.
    int add(PyObject* piece) {
        if (!joined_) {
            if (text_.isExact() && PyUnicode_CheckExact(piece) && count_ < maxPieces) {
                waiting_[count_++] = piece;
                return 0;
            }
            joined_ = Ref::steal(text_.object());
            if (!joined_) return -1;
            for (size_t k = 0; k < count_; ++k) {
                if (appendText(joined_, waiting_[k]) < 0) return -1;
            }
        }
        return appendText(joined_, piece);
    }

    // The text takes the whole entry. 0, or -1 with the error set and the text unchanged.
    int finish() {
        if (!joined_) return text_.append(waiting_, count_);
        text_.assign(std::move(joined_));
        return 0;
    }

private:
    static constexpr size_t maxPieces = 4;
    TextBuilder& text_;
    Ref joined_;                 // the text and the entry so far, once a join ran by addition
    PyObject* waiting_[maxPieces];
    size_t count_ = 0;
};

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

// Whether the ASCII str `text`, lowered as str.lower lowers it (A to Z alone), equals the
// lower-case ASCII str `constant`.
bool asciiLowerEquals(PyObject* text, PyObject* constant) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (length != PyUnicode_GET_LENGTH(constant)) return false;
    const Py_UCS1* chars = PyUnicode_1BYTE_DATA(text);
    const Py_UCS1* expected = PyUnicode_1BYTE_DATA(constant);
    for (Py_ssize_t k = 0; k < length; ++k) {
        Py_UCS1 ch = chars[k];
        if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
        if (ch != expected[k]) return false;
    }
    return true;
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
    // The `lower` of an exact ASCII str is str.lower: compared without making the lowered
    // text, within the guard that its call passes through.
    if (PyUnicode_CheckExact(text.get()) && PyUnicode_IS_ASCII(text.get())) {
        if (Py_EnterRecursiveCall(guardText)) return -1;
        Py_LeaveRecursiveCall();
        return asciiLowerEquals(text.get(), constant) ? 1 : 0;
    }
    PyObject* lowerArgs[] = {text.get()};
    Ref lowered = Ref::steal(PyObject_VectorcallMethod(
        moduleState.str_lower, lowerArgs, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!lowered) return -1;
    return textEquals(lowered.get(), constant);
}

// `text` with every comma at either end removed (by its own `strip` method), between "(" and
// ")". Null with the error set.
PyObject* trimAndWrap(const TextBuilder& text) {
    // The `strip` of an exact str is str.strip: done on the text's buffer, within the guard
    // that its call passes through.
    if (text.isExact()) {
        if (Py_EnterRecursiveCall(guardText)) return nullptr;
        Py_LeaveRecursiveCall();
        return text.stripAndWrap(moduleState.str_comma, moduleState.str_openParen,
                                 moduleState.str_closeParen);
    }
    Ref whole = Ref::steal(text.object());
    if (!whole) return nullptr;
    PyObject* stripArgs[] = {whole.get(), moduleState.str_comma};
    Ref stripped = Ref::steal(PyObject_VectorcallMethod(
        moduleState.str_strip, stripArgs, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!stripped) return nullptr;
    Ref wrapped = Ref::steal(joinTexts(moduleState.str_openParen, stripped.get()));
    if (!wrapped) return nullptr;
    if (appendText(wrapped, moduleState.str_closeParen) < 0) return nullptr;
    return wrapped.release();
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
int buildLists(PyObject* self, PyObject* ss, TextBuilder& keysstr, TextBuilder& valuesstr) {
    // 3. The attribute dictionary's items.
    Ref attributes = Ref::steal(callOneArg(builtinVars, ss));
    if (!attributes) return -1;
    PyObject* itemsArgs[] = {attributes.get()};
    Ref items = Ref::steal(PyObject_VectorcallMethod(
        moduleState.str_items, itemsArgs, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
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
            EntryJoin entry(keysstr);
            if (entry.add(moduleState.str_commaQuote) < 0) return -1;
            Ref name = Ref::steal(doubledName(key.get()));
            if (!name) return -1;
            if (entry.add(name.get()) < 0) return -1;
            if (entry.add(moduleState.str_quote) < 0) return -1;
            if (entry.finish() < 0) return -1;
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
            int isNone = equalsNone(value.get());
            if (isNone < 0) return -1;
            EntryJoin entry(valuesstr);
            if (entry.add(moduleState.str_comma) < 0) return -1;
            Ref text;
            Ref quoted;
            if (isNone) {
                if (entry.add(moduleState.str_NULL) < 0) return -1;
            } else if (form == ValueForm::Numeric) {
                Ref number = PyLong_CheckExact(value.get()) ? Ref::incref(value.get())
                                                            : Ref::steal(PyNumber_Long(value.get()));
                if (!number) return -1;
                text = Ref::steal(textOf(number.get()));
                if (!text) return -1;
                if (entry.add(text.get()) < 0) return -1;
            } else {
                text = Ref::steal(textOf(value.get()));
                if (!text) return -1;
                if (form != ValueForm::String && isPlainLiteral(text.get())) {
                    if (entry.add(text.get()) < 0) return -1;
                } else {
                    // The quoted form is one exact text, so at most two additions reach
                    // `valuesstr`.
                    quoted = Ref::steal(quotedText(text.get()));
                    if (!quoted) return -1;
                    if (entry.add(quoted.get()) < 0) return -1;
                }
            }
            if (entry.finish() < 0) return -1;
        }
    }

    // 9. Commas trimmed at both ends, then the parentheses: keysstr first.
    for (TextBuilder* text : {&keysstr, &valuesstr}) {
        Ref wrapped = Ref::steal(trimAndWrap(*text));
        if (!wrapped) return -1;
        text->assign(std::move(wrapped));
    }
    return 0;
}

}  // namespace

PyObject* generalStrBody(PyObject* self, PyObject* ss) {
    HandledException handled;

    // 1. Both texts start empty.
    TextBuilder keysstr;
    TextBuilder valuesstr;

    // 2. Steps 3 to 9 are protected: a failure is discarded, the texts stay as last assigned.
    // The recursion guard of the call is passed inside them.
    RecursionGuard guard;
    if (!guard || buildLists(self, ss, keysstr, valuesstr) < 0) {
        PyErr_Clear();
        handled.putBack();
    }

    // 10. The result pair.
    Ref keysText = Ref::steal(keysstr.object());
    Ref valuesText = keysText ? Ref::steal(valuesstr.object()) : Ref();
    PyObject* pair = valuesText ? PyTuple_Pack(2, keysText.get(), valuesText.get()) : nullptr;
    if (pair == nullptr) {
        addTraceback(entryName, 83, tracebackFile);
        return nullptr;
    }
    return pair;
}

}  // namespace tessivane
