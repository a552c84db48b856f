// Steps with a short road where nothing can tell, beside their general road.
#include "shortcuts.hpp"

#include <cassert>
#include <cstring>

#include "operations.hpp"
#include "state.hpp"

namespace tessivane {

namespace {

// Whether `levels` more levels of the recursion guard are left, so that passing them succeeds
// (see guardCountsOnly; while a failure is being reported, the guard itself decides).
bool guardLevelsLeft(int levels) {
    if (!guardCountsOnly) return false;
    PyThreadState* thread = PyThreadState_Get();
    return thread->recursion_headroom == 0 && thread->c_recursion_remaining >= levels;
}

}  // namespace

int strMethodGuard() {
    if (guardLevelsLeft(1)) return 0;
    if (Py_EnterRecursiveCall(guardText)) return -1;
    Py_LeaveRecursiveCall();
    return 0;
}

void stripRange(int kind, const void* data, PyObject* chars, Py_ssize_t& start, Py_ssize_t& end) {
    const Py_UCS1* set = PyUnicode_1BYTE_DATA(chars);
    const Py_ssize_t setLength = PyUnicode_GET_LENGTH(chars);
    auto strippable = [&](Py_ssize_t k) {
        Py_UCS4 ch = PyUnicode_READ(kind, data, k);
        for (Py_ssize_t m = 0; m < setLength; ++m) {
            if (ch == set[m]) return true;
        }
        return false;
    };
    while (start < end && strippable(start)) ++start;
    while (end > start && strippable(end - 1)) --end;
}

namespace {

// [start, end) of the exact str `text` without the white space at both ends, as str.strip()
// leaves it.
void strippedRange(PyObject* text, Py_ssize_t& start, Py_ssize_t& end) {
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    start = 0;
    end = PyUnicode_GET_LENGTH(text);
    while (start < end && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, start))) ++start;
    while (end > start && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, end - 1))) --end;
}

}  // namespace

PyObject* strippedText(PyObject* text) {
    if (!PyUnicode_CheckExact(text)) return PyObject_CallMethodNoArgs(text, moduleState.str_strip);
    // str.strip: white space off both ends, then the substring (the text itself when nothing
    // goes).
    if (strMethodGuard() < 0) return nullptr;
    Py_ssize_t start, end;
    strippedRange(text, start, end);
    return PyUnicode_Substring(text, start, end);
}

namespace {

// Item `index` of `words` (item access with an integer key, as `words[index]`).
PyObject* wordAt(PyObject* words, Py_ssize_t index) {
    if (PyList_CheckExact(words) && index < PyList_GET_SIZE(words)) {
        return Py_NewRef(PyList_GET_ITEM(words, index));
    }
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    if (!key) return nullptr;
    return PyObject_GetItem(words, key.get());
}

// `line.strip().split(" ")`, by the objects' own methods.
PyObject* splitWords(PyObject* line) {
    Ref stripped = Ref::steal(strippedText(line));
    if (!stripped) return nullptr;
    Ref split = Ref::steal(PyObject_GetAttr(stripped.get(), moduleState.str_split));
    if (!split) return nullptr;
    return callOneArg(split.get(), moduleState.str_space);
}

// The place of the first space in [from, end) of the characters `data` (of `kind`), or end.
Py_ssize_t nextSpace(int kind, const void* data, Py_ssize_t from, Py_ssize_t end) {
    while (from < end && PyUnicode_READ(kind, data, from) != ' ') ++from;
    return from;
}

}  // namespace

int LineWords::cutExact() {
    // The guards of str.strip and str.split, passed one after the other: the second passes
    // whenever the first does.
    if (strMethodGuard() < 0) return -1;
    Py_ssize_t start, end;
    strippedRange(line_, start, end);
    const int kind = PyUnicode_KIND(line_);
    const void* data = PyUnicode_DATA(line_);
    // Each space of the stripped text cuts it; the words are the texts between the cuts.
    bounds_[0] = start;
    for (int k = 1; k < wordCount; ++k) {
        Py_ssize_t cut = nextSpace(kind, data, bounds_[k - 1], end);
        if (cut == end) {
            words_ = k;
            bounds_[k] = end + 1;
            return 0;
        }
        bounds_[k] = cut + 1;
    }
    words_ = wordCount;
    bounds_[wordCount] = nextSpace(kind, data, bounds_[wordCount - 1], end) + 1;
    return 0;
}

PyObject* LineWords::word(Py_ssize_t index) {
    if (!PyUnicode_CheckExact(line_)) {
        // Afresh for each word, by the objects' own methods.
        Ref words = Ref::steal(splitWords(line_));
        if (!words) return nullptr;
        return wordAt(words.get(), index);
    }
    // An exact str strips and splits alike each time, and nothing of it can be seen: the
    // words are cut once, and the list that split makes is never needed.
    if (words_ < 0 && cutExact() < 0) return nullptr;
    if (index >= words_) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return PyUnicode_Substring(line_, bounds_[index], bounds_[index + 1] - 1);
}

namespace {

// "%" with one fill: the operand itself on the right, so a tuple supplies the fills itself;
// an instance of a proper subclass of str goes through the full remainder, so that its
// reflected operator can answer.
PyObject* formatOne(PyObject* format, PyObject* operand) {
    if (PyUnicode_Check(operand) && !PyUnicode_CheckExact(operand)) {
        return PyNumber_Remainder(format, operand);
    }
    return PyUnicode_Format(format, operand);
}

// "%" with two fills, given as a new two-item tuple.
PyObject* formatTwo(PyObject* format, PyObject* first, PyObject* second) {
    Ref fills = Ref::steal(PyTuple_Pack(2, first, second));
    if (!fills) return nullptr;
    return PyUnicode_Format(format, fills.get());
}

}  // namespace

PyObject* formattedLine(const FillFormat& format, PyObject* first, PyObject* second) {
    assert((second != nullptr) == (format.count == 2));
    PyObject* text = moduleState.*format.text;
    if (!PyUnicode_CheckExact(first) || (second && !PyUnicode_CheckExact(second))) {
        return second ? formatTwo(text, first, second) : formatOne(text, first);
    }
    // "%s" of an exact str is its own text: the line is the format's pieces and the fills.
    const int count = format.count;
    PyObject* fills[] = {first, second};
    const Py_ssize_t formatLength = PyUnicode_GET_LENGTH(text);
    const char* in = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text));

    Py_ssize_t length = formatLength - 2 * count;
    Py_UCS4 maxChar = 127;
    for (int n = 0; n < count; ++n) {
        length += PyUnicode_GET_LENGTH(fills[n]);
        if (PyUnicode_MAX_CHAR_VALUE(fills[n]) > maxChar) maxChar = PyUnicode_MAX_CHAR_VALUE(fills[n]);
    }
    Ref line = Ref::steal(PyUnicode_New(length, maxChar));
    if (!line) return nullptr;
    if (PyUnicode_KIND(line.get()) == PyUnicode_1BYTE_KIND) {
        // All one-byte texts: the pieces copied as they stand.
        char* out = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(line.get()));
        Py_ssize_t from = 0;
        for (int n = 0; n < count; ++n) {
            std::memcpy(out, in + from, format.at[n] - from);
            out += format.at[n] - from;
            from = format.at[n] + 2;
            Py_ssize_t fillLength = PyUnicode_GET_LENGTH(fills[n]);
            std::memcpy(out, PyUnicode_DATA(fills[n]), fillLength);
            out += fillLength;
        }
        std::memcpy(out, in + from, formatLength - from);
        return line.release();
    }
    Py_ssize_t to = 0, from = 0;
    for (int n = 0; n < count; ++n) {
        if (PyUnicode_CopyCharacters(line.get(), to, text, from, format.at[n] - from) < 0) {
            return nullptr;
        }
        to += format.at[n] - from;
        from = format.at[n] + 2;
        Py_ssize_t fillLength = PyUnicode_GET_LENGTH(fills[n]);
        if (PyUnicode_CopyCharacters(line.get(), to, fills[n], 0, fillLength) < 0) return nullptr;
        to += fillLength;
    }
    if (PyUnicode_CopyCharacters(line.get(), to, text, from, formatLength - from) < 0) {
        return nullptr;
    }
    return line.release();
}

namespace {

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

}  // namespace

namespace {

PyObject* collapsedOfAnyKind(PyObject* text) {
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: return collapsedOf<Py_UCS1>(text);
    case PyUnicode_2BYTE_KIND: return collapsedOf<Py_UCS2>(text);
    default: return collapsedOf<Py_UCS4>(text);
    }
}

}  // namespace

PyObject* collapsedExact(PyObject* text) {
    if (guardLevelsLeft(2)) return collapsedOfAnyKind(text);
    if (Py_EnterRecursiveCall(guardText)) return nullptr;
    PyObject* result = nullptr;
    if (!Py_EnterRecursiveCall(guardText)) {
        result = collapsedOfAnyKind(text);
        Py_LeaveRecursiveCall();
    }
    Py_LeaveRecursiveCall();
    return result;
}

int holdsTwoSpaces(PyObject* text) {
    // str.find gives an int, whose comparison with 0 is the plain one.
    if (PyUnicode_CheckExact(text)) {
        if (strMethodGuard() < 0) return -1;
        Py_ssize_t found = PyUnicode_Find(text, moduleState.str_twoSpaces, 0, PY_SSIZE_T_MAX, 1);
        if (found == -2) return -1;
        return found >= 0;
    }
    Ref found = Ref::steal(PyObject_CallMethodOneArg(text, moduleState.str_find,
                                                     moduleState.str_twoSpaces));
    if (!found) return -1;
    Ref compared = Ref::steal(PyObject_RichCompare(found.get(), moduleState.intZero, Py_GE));
    found.reset();
    if (!compared) return -1;
    return truthOf(compared.get());
}

int lowerEquals(PyObject* text, PyObject* constant) {
    if (PyUnicode_CheckExact(text) && PyUnicode_IS_ASCII(text)) {
        // Compared without making the lowered text.
        if (strMethodGuard() < 0) return -1;
        Py_ssize_t length = PyUnicode_GET_LENGTH(text);
        if (length != PyUnicode_GET_LENGTH(constant)) return 0;
        const Py_UCS1* chars = PyUnicode_1BYTE_DATA(text);
        const Py_UCS1* expected = PyUnicode_1BYTE_DATA(constant);
        for (Py_ssize_t k = 0; k < length; ++k) {
            Py_UCS1 ch = chars[k];
            if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
            if (ch != expected[k]) return 0;
        }
        return 1;
    }
    Ref lowered = Ref::steal(PyObject_CallMethodNoArgs(text, moduleState.str_lower));
    if (!lowered) return -1;
    return textEquals(lowered.get(), constant);
}

int typeNameIs(PyObject* value, PyObject* constant, const char* constantText) {
    PyTypeObject* type = Py_TYPE(value);
    // The names of the quiet built-in types, known without looking.
    static const struct { PyTypeObject* type; const char* name; } known[] = {
        {&PyLong_Type, "int"}, {&PyUnicode_Type, "str"}, {&PyFloat_Type, "float"},
        {&PyBool_Type, "bool"}, {&PyBytes_Type, "bytes"},
    };
    for (const auto& entry : known) {
        if (type == entry.type) {
            return entry.name[0] == constantText[0] && std::strcmp(entry.name, constantText) == 0;
        }
    }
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

Py_ssize_t intDigits(PyObject* value, char* out) {
    if (!PyLong_CheckExact(value)) return 0;
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow != 0) return 0;
    // Written from the end; the magnitude as unsigned, so that the least value has one too.
    char digits[maxIntDigits];
    char* at = digits + maxIntDigits;
    unsigned long long magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                              : static_cast<unsigned long long>(number);
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) *--at = '-';
    Py_ssize_t length = digits + maxIntDigits - at;
    std::memcpy(out, at, static_cast<size_t>(length));
    return length;
}

bool quietValue(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    return value == Py_None || type == &PyLong_Type || type == &PyUnicode_Type ||
           type == &PyFloat_Type || type == &PyBool_Type || type == &PyBytes_Type;
}

bool allKeysExactStr(PyObject* mapping) {
    if (!PyDict_CheckExact(mapping)) return false;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(mapping, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
    }
    return true;
}

int KeysWalk::start(PyObject* news, PyObject* keys) {
    if (walk_.start(keys) < 0) return -1;
    news_ = news;
    quiet_ = Py_IS_TYPE(keys, &PyDictKeys_Type) && allKeysExactStr(news);
    return 0;
}

int KeysWalk::next(Ref& key) {
    int more = walk_.next(key);
    value_ = nullptr;
    if (more <= 0 || !quiet_) return more;
    // The view walks the dict's entries in their order, as PyDict_Next does.
    PyObject* entryKey;
    PyObject* entryValue;
    if (PyDict_Next(news_, &position_, &entryKey, &entryValue) && entryKey == key.get()) {
        value_ = entryValue;
    } else {
        quiet_ = false;
    }
    return more;
}

PyObject* ItemLookups::next() {
    if (first_ != nullptr) return Py_NewRef(first_);
    PyObject* item;
    if (!used_ && walk_.value() != nullptr) {
        item = Py_NewRef(walk_.value());
    } else {
        item = PyObject_GetItem(news_, key_);
        if (item == nullptr) return nullptr;
    }
    used_ = true;
    if (!quietValue(item)) {
        walk_.noisy();
    } else if (walk_.quiet()) {
        first_ = item;
    }
    return item;
}

int equalsNone(PyObject* value) {
    if (value == Py_None) return 1;
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyLong_Type || type == &PyUnicode_Type || type == &PyFloat_Type ||
        type == &PyBool_Type || type == &PyBytes_Type) {
        return 0;
    }
    Ref result = Ref::steal(PyObject_RichCompare(value, Py_None, Py_EQ));
    if (!result) return -1;
    return truthOf(result.get());
}

}  // namespace tessivane
