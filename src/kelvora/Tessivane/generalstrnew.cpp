// generalStrNew: the column list and the value list of an object, by the values' own types.
// Every failure leaves the method with a traceback entry at the failing step's line.
#include "bodies.hpp"
#include "operations.hpp"
#include "shortcuts.hpp"
#include "state.hpp"
#include "textbuilder.hpp"
#include "traceback.hpp"

namespace tessivane {

namespace {

// The next item lookup, then the test of its type's `__name__` against `constant`, whose
// text is `constantText`: 1, 0, or -1 with the error set.
int typeNamed(ItemLookups& item, PyObject* constant, const char* constantText) {
    Ref value = Ref::steal(item.next());
    if (!value) return -1;
    return typeNameIs(value.get(), constant, constantText);
}

// `front` joined onto `valuesstr`, then the next item lookup and its text appended (with its
// double quotes doubled and a double quote behind, when `quoted`); `valuesstr` takes the
// entry whole. 0, or -1 with the error set.
int appendItemText(TextBuilder& valuesstr, ItemLookups& item, PyObject* front, bool quoted) {
    TextEntry entry(valuesstr);
    if (entry.add(front) < 0) return -1;
    Ref value = Ref::steal(item.next());
    if (!value) return -1;
    if (!quoted) {
        if (entry.addTextOf(value.get()) < 0) return -1;
    } else {
        Ref text = Ref::steal(textOf(value.get()));
        if (!text) return -1;
        if (entry.addDoubled(text.get()) < 0 || entry.add(moduleState.str_quote) < 0) return -1;
    }
    return entry.finish();
}

// Steps 4.2 to 4.8 for `key`: its value entry joined onto `valuesstr`, by the type of its
// value, the item looked up afresh at each use. 0, or the failing step's line.
int appendValue(TextBuilder& valuesstr, KeysWalk& walk, PyObject* news, PyObject* key) {
    const ModuleState& ms = moduleState;
    if (!valuesstr.isExact()) walk.noisy();  // its joins run its own addition
    ItemLookups item(walk, news, key);

    // 4.2. Line 91: the first lookup, compared with None.
    int isNone;
    {
        Ref value = Ref::steal(item.next());
        if (!value) return 91;
        isNone = equalsNone(value.get());
        if (isNone < 0) return 91;
    }

    // 4.3. Line 92: a value equal to None is written NULL.
    if (isNone) {
        TextEntry entry(valuesstr);
        if (entry.add(ms.str_comma) < 0 || entry.add(ms.str_NULL) < 0) return 92;
        return entry.finish() < 0 ? 92 : 0;
    }

    // 4.4. Line 94: the second lookup, its type named "int"?
    int isInt = typeNamed(item, ms.str_int, "int");
    if (isInt < 0) return 94;

    // 4.5. Line 95: "," first, then the third lookup, written as its text as it is.
    if (isInt) return appendItemText(valuesstr, item, ms.str_comma, false) < 0 ? 95 : 0;

    // 4.6. Line 96: the third lookup, its type named "str"?
    int isStr = typeNamed(item, ms.str_str, "str");
    if (isStr < 0) return 96;

    // 4.7. Line 97: a comma and a double quote first, then the fourth lookup, its text with
    // its double quotes doubled, and a double quote.
    if (isStr) return appendItemText(valuesstr, item, ms.str_commaQuote, true) < 0 ? 97 : 0;

    // 4.8. Any other value: its column and no value.
    return 0;
}

}  // namespace

PyObject* generalStrNewBody(PyObject* /*self*/, PyObject* ss) {
    const ModuleState& ms = moduleState;
    RecursionGuard guard;
    if (!guard) return failAt(generalStrNewMethod, 85);

    // 1. Line 86: the attribute dictionary.
    Ref news = Ref::steal(callOneArg(builtinVars, ss));
    if (!news) return failAt(generalStrNewMethod, 86);

    // 2. Both texts start empty.
    TextBuilder keysstr;
    TextBuilder valuesstr;

    // 3. Line 89: the keys, and their walk.
    Ref keys = Ref::steal(PyObject_CallMethodNoArgs(news.get(), ms.str_keys));
    if (!keys) return failAt(generalStrNewMethod, 89);
    KeysWalk walk;
    if (walk.start(news.get(), keys.get()) < 0) return failAt(generalStrNewMethod, 89);

    for (;;) {
        Ref key;
        int more = walk.next(key);
        if (more < 0) return failAt(generalStrNewMethod, 89);
        if (more == 0) break;

        // 4.1. Line 90: the column name behind its separator.
        {
            TextEntry entry(keysstr);
            if (entry.add(ms.str_quoteCommaQuote) < 0 || entry.addDoubled(key.get()) < 0 ||
                entry.finish() < 0) {
                return failAt(generalStrNewMethod, 90);
            }
        }

        // 4.2 to 4.8. The value entry, by the value's type.
        if (int line = appendValue(valuesstr, walk, news.get(), key.get())) {
            return failAt(generalStrNewMethod, line);
        }
    }

    // 5. Line 98: the column list, trimmed of double quotes and commas.
    if (keysstr.trimAndWrap(ms.str_commaQuote, ms.str_openParenQuote, ms.str_quoteCloseParen) < 0) {
        return failAt(generalStrNewMethod, 98);
    }

    // 6. Line 99: the value list, trimmed of commas.
    if (valuesstr.trimAndWrap(ms.str_comma, ms.str_openParen, ms.str_closeParen) < 0) {
        return failAt(generalStrNewMethod, 99);
    }

    // 7. Line 100: the result pair.
    Ref keysList = Ref::steal(keysstr.take());
    if (!keysList) return failAt(generalStrNewMethod, 98);
    Ref valuesList = Ref::steal(valuesstr.take());
    if (!valuesList) return failAt(generalStrNewMethod, 99);
    PyObject* pair = PyTuple_Pack(2, keysList.get(), valuesList.get());
    if (pair == nullptr) return failAt(generalStrNewMethod, 100);
    return pair;
}

}  // namespace tessivane
