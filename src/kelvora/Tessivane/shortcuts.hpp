// Steps that take a short road where nothing can tell: an exact str's own methods (str.strip,
// str.split, str.lower, str.replace, str.find, "%s") run no code of anybody's and give fixed
// results, and a built-in type's name or comparison with None cannot be changed. Each function
// holds the general road beside its short road, so a step of a body is one call either way.
#pragma once

#include "operations.hpp"
#include "state.hpp"

namespace tessivane {

// Passes the recursion guard that a call of one of str's own methods passes, where the short
// road makes no such call; so a method near the recursion limit fails where the call would.
// 0, or -1 with RecursionError set.
int strMethodGuard();

// Narrows [start, end) of the characters `data` (of `kind`) to leave out those of the ASCII
// str `chars` at both ends, as str.strip(chars) does.
void stripRange(int kind, const void* data, PyObject* chars, Py_ssize_t& start, Py_ssize_t& end);

// `text.strip()`, by the object's own strip method unless it is an exact str.
PyObject* strippedText(PyObject* text);

// The words of a definition line, as `line.strip().split(" ")[index]` takes them: afresh for
// each word from a line of any type, cut once for both words of an exact str line.
class LineWords {
public:
    explicit LineWords(PyObject* line) : line_(line) {}
    // Word `index` (item access with an integer key), 0 or 1: a new reference, or null.
    PyObject* word(Py_ssize_t index);

private:
    static constexpr int wordCount = 2;  // the words asked for
    // Cuts the exact str line: 0, or -1 with the error set.
    int cutExact();

    PyObject* line_;  // borrowed
    int words_ = -1;  // of the exact str line, up to wordCount; -1 before it is cut
    // Word k of the exact str line is [bounds_[k], bounds_[k + 1] - 1).
    Py_ssize_t bounds_[wordCount + 1] = {};
};

// `format % fills` for a class-file line: the format's text filled with `first` alone (the
// operand itself, or through the full remainder for a proper subclass of str, so that its
// reflected operator can answer), or with the tuple (`first`, `second`) when the format takes
// two and `second` is given. Exact str fills are placed into the format's "%s" places
// directly. A new reference, or null.
PyObject* formattedLine(const FillFormat& format, PyObject* first, PyObject* second = nullptr);

// What the remaining passes of removesapce make of the exact str `text`: every run of spaces
// and tabs one space, or `text` itself when it holds no tab and no two adjacent spaces. The
// calls of str.replace and str.find that they stand for pass the recursion guard twice
// (through the call slot, and the method's own), so the guard is passed twice here too.
PyObject* collapsedExact(PyObject* text);

// Whether `text.find("  ") >= 0`, by the object's own find and comparison unless it is an
// exact str. 1, 0, or -1 with the error set.
int holdsTwoSpaces(PyObject* text);

// Whether `text.lower()` equals the lower-case ASCII constant `constant`, by text equality;
// str.lower of an exact ASCII str lowers A to Z alone. 1, 0, or -1 with the error set.
int lowerEquals(PyObject* text, PyObject* constant);

// Whether the `__name__` of the type of `value` equals `constant` (whose text is
// `constantText`) by text equality; a static type under the metatype `type` has the text
// after the last dot of its tp_name. 1, 0, or -1 with the error set.
int typeNameIs(PyObject* value, PyObject* constant, const char* constantText);

// The longest decimal text of a C long long, its sign included.
inline constexpr int maxIntDigits = 20;

// The decimal text of `value` into `out` (room for maxIntDigits), as str(int) writes it, when
// it is an exact int that fits a C long long; its length, or 0 when it is not such an int.
Py_ssize_t intDigits(PyObject* value, char* out);

// Whether `value` is of a built-in type whose comparison with None, type name and text form
// run no code of anybody's (None, int, str, float, bool, bytes).
bool quietValue(PyObject* value);

// Whether `mapping` is an exact dict whose keys are all exact str: looking up an exact str in
// it runs no code (no stored key's own equality is asked).
bool allKeysExactStr(PyObject* mapping);

// The walk over what `news.keys()` gave (an ItemWalk), with the value beside each key where
// an item lookup of that key would find it and run no code of anybody's: `news` an exact dict
// of exact str keys (no stored key's own equality is asked), the walk over its own keys view,
// and nothing of anybody's run since the walk began (the caller says when something may have).
class KeysWalk {
public:
    // 0, or -1 with the error set when `keys` cannot be iterated.
    int start(PyObject* news, PyObject* keys);
    // 1 with the next key in `key`, 0 at the end, -1 with the error set.
    int next(Ref& key);
    // The value beside the key that next() gave (borrowed), or null when it is not known.
    PyObject* value() const { return value_; }
    // Whether nothing of anybody's has run since the walk began.
    bool quiet() const { return quiet_; }
    // Code of somebody's may have run: the dict may have changed.
    void noisy() { quiet_ = false; value_ = nullptr; }

private:
    ItemWalk walk_;
    PyObject* news_ = nullptr;  // borrowed
    Py_ssize_t position_ = 0;
    bool quiet_ = false;
    PyObject* value_ = nullptr;
};

// The item of `news` under the key at hand, by an item lookup at each use. Where the walk is
// quiet, the first is the value beside the key, and the repeats give that value again when it
// is quiet too (nothing that runs between the uses can change the dict); otherwise each is a
// fresh lookup, and a value that is not quiet makes the walk noisy.
class ItemLookups {
public:
    ItemLookups(KeysWalk& walk, PyObject* news, PyObject* key)
        : walk_(walk), news_(news), key_(key) {}
    // A new reference, or null with the error set.
    PyObject* next();

private:
    KeysWalk& walk_;
    PyObject* news_;  // borrowed
    PyObject* key_;   // borrowed
    PyObject* first_ = nullptr;  // the value served again, borrowed from the unchanged dict
    bool used_ = false;
};

// Whether `value == None` holds, by the value's own comparison and the truth of its result;
// the built-in types whose comparison cannot be changed are never equal. 1, 0, or -1.
int equalsNone(PyObject* value);

}  // namespace tessivane
