// The texts that generalStr and generalStrNew build.
#include "textbuilder.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "operations.hpp"
#include "shortcuts.hpp"
#include "state.hpp"

namespace tessivane {

namespace {

// Pieces up to this length are copied in one pass, with room for every character doubled.
constexpr Py_ssize_t shortPiece = 64;

// Joins two texts by the interpreter's addition (two exact str directly, with the same result).
PyObject* joinTexts(PyObject* left, PyObject* right) {
    if (PyUnicode_CheckExact(left) && PyUnicode_CheckExact(right)) return PyUnicode_Concat(left, right);
    return PyNumber_Add(left, right);
}

// `left` becomes `left` joined with `right`, as joinTexts does; an exact text held only here
// grows in place. On failure `left` is unchanged. 0, or -1 with the error set.
int appendText(Ref& left, PyObject* right) {
    PyObject* text = left.get();
    if (PyUnicode_CheckExact(text) && PyUnicode_CheckExact(right) && Py_REFCNT(text) == 1 &&
        !PyUnicode_CHECK_INTERNED(text) &&
        PyUnicode_MAX_CHAR_VALUE(right) <= PyUnicode_MAX_CHAR_VALUE(text)) {
        // Nobody else holds the text, so growing it is not observable. A failed resize
        // leaves it as it was.
        Py_ssize_t length = PyUnicode_GET_LENGTH(text);
        Py_ssize_t added = PyUnicode_GET_LENGTH(right);
        if (added == 0) return 0;
        if (length > PY_SSIZE_T_MAX / 4 - added) {
            PyErr_NoMemory();
            return -1;
        }
        PyObject* grown = left.release();
        if (PyUnicode_Resize(&grown, length + added) < 0) {
            left = Ref::steal(grown);
            return -1;
        }
        left = Ref::steal(grown);
        return PyUnicode_CopyCharacters(grown, length, right, 0, added) < 0 ? -1 : 0;
    }
    Ref joined = Ref::steal(joinTexts(text, right));
    if (!joined) return -1;
    left = std::move(joined);
    return 0;
}

// The number of double quotes in the str `text`.
Py_ssize_t quotesIn(PyObject* text) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND) {
        const char* at = static_cast<const char*>(PyUnicode_DATA(text));
        const char* end = at + length;
        Py_ssize_t quotes = 0;
        while ((at = static_cast<const char*>(std::memchr(at, '"', end - at))) != nullptr) {
            ++quotes;
            ++at;
        }
        return quotes;
    }
    return PyUnicode_Count(text, moduleState.str_quote, 0, length);
}

// Copies the str `piece` into `out` (of kind `outKind`, at least as wide) at `at`, each double
// quote twice when `doubled`; the position after it.
Py_ssize_t copyInto(int outKind, void* out, Py_ssize_t at, PyObject* piece, bool doubled) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(piece);
    int kind = PyUnicode_KIND(piece);
    const void* data = PyUnicode_DATA(piece);
    char* to = static_cast<char*>(out);
    if (kind == outKind && kind == PyUnicode_1BYTE_KIND) {
        const char* from = static_cast<const char*>(data);
        const char* end = from + length;
        if (doubled && length <= shortPiece) {
            for (; from < end; ++from) {
                to[at++] = *from;
                if (*from == '"') to[at++] = '"';
            }
            return at;
        }
        while (doubled) {
            const char* quote = static_cast<const char*>(std::memchr(from, '"', end - from));
            if (quote == nullptr) break;
            std::memcpy(to + at, from, quote + 1 - from);
            at += quote + 1 - from;
            to[at++] = '"';
            from = quote + 1;
        }
        std::memcpy(to + at, from, end - from);
        return at + (end - from);
    }
    if (kind == outKind && !doubled) {
        std::memcpy(to + at * kind, data, static_cast<size_t>(length) * kind);
        return at + length;
    }
    for (Py_ssize_t k = 0; k < length; ++k) {
        Py_UCS4 ch = PyUnicode_READ(kind, data, k);
        PyUnicode_WRITE(outKind, out, at++, ch);
        if (doubled && ch == '"') PyUnicode_WRITE(outKind, out, at++, ch);
    }
    return at;
}

// A new exact str: the str `text` with each double quote doubled, between quotes when `quoted`.
PyObject* doubledText(PyObject* text, bool quoted) {
    Py_ssize_t quotes = quotesIn(text);
    if (quotes < 0) return nullptr;
    if (quotes == 0 && !quoted) {
        if (PyUnicode_CheckExact(text)) return Py_NewRef(text);
        // An exact copy, as str.replace makes of a str subclass.
        return PyUnicode_FromKindAndData(PyUnicode_KIND(text), PyUnicode_DATA(text),
                                         PyUnicode_GET_LENGTH(text));
    }
    Py_ssize_t extra = quotes + (quoted ? 2 : 0);
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (length > PY_SSIZE_T_MAX / 4 - extra) return PyErr_NoMemory();
    PyObject* result = PyUnicode_New(length + extra, PyUnicode_MAX_CHAR_VALUE(text));
    if (result == nullptr) return nullptr;
    int kind = PyUnicode_KIND(result);
    void* data = PyUnicode_DATA(result);
    Py_ssize_t at = 0;
    if (quoted) PyUnicode_WRITE(kind, data, at++, '"');
    at = copyInto(kind, data, at, text, true);
    if (quoted) PyUnicode_WRITE(kind, data, at, '"');
    return result;
}

int raiseNotText(PyObject* piece) {
    PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str",
                 Py_TYPE(piece)->tp_name);
    return -1;
}

}  // namespace

// ---- TextBuilder ----

PyObject* TextBuilder::copy(Py_ssize_t length) const {
    if (other_) return Py_NewRef(other_.get());
    if (length == 0) return Py_NewRef(moduleState.str_empty);
    return PyUnicode_FromKindAndData(kind_, data_, length);
}

PyObject* TextBuilder::take() {
    if (other_) return other_.release();
    if (length_ == 0) return Py_NewRef(moduleState.str_empty);
    if (!buffer_) {
        PyObject* text = PyUnicode_New(length_, 127);
        if (text == nullptr) return nullptr;
        std::memcpy(PyUnicode_DATA(text), small_, static_cast<size_t>(length_));
        length_ = 0;
        return text;
    }
    if (textWidest_ < widest_) {
        // A wider kind than the text needs (an entry that widened the buffer was left): the
        // text as a str of the narrowest kind that holds it, as every str must be.
        return PyUnicode_FromKindAndData(kind_, data_, length_);
    }
    // The buffer, cut to the text, becomes the text itself: no copy of it is made.
    PyObject* text = buffer_.release();
    int resized = PyUnicode_Resize(&text, length_);
    if (resized < 0) buffer_ = Ref::steal(text);
    bufferChanged();
    if (resized < 0) return nullptr;
    length_ = 0;
    return text;
}

void TextBuilder::bufferChanged() {
    PyObject* buffer = buffer_.get();
    capacity_ = buffer ? PyUnicode_GET_LENGTH(buffer) : smallRoom;
    widest_ = buffer ? PyUnicode_MAX_CHAR_VALUE(buffer) : 127;
    kind_ = buffer ? static_cast<int>(PyUnicode_KIND(buffer)) : PyUnicode_1BYTE_KIND;
    data_ = buffer ? PyUnicode_DATA(buffer) : small_;
}

int TextBuilder::grow(Py_ssize_t needed, Py_UCS4 widest, Py_ssize_t kept) {
    if (needed > PY_SSIZE_T_MAX / 8) {
        PyErr_NoMemory();
        return -1;
    }
    Py_ssize_t room = std::max<Py_ssize_t>(needed + needed / 2, 64);
    PyObject* buffer = buffer_.get();
    if (buffer != nullptr && widest <= widest_) {
        // Grown in place: the allocator may move it without a second copy alive.
        PyObject* grown = buffer_.release();
        int resized = PyUnicode_Resize(&grown, room);
        buffer_ = Ref::steal(grown);
        bufferChanged();
        return resized;
    }
    Ref wider = Ref::steal(PyUnicode_New(room, std::max(widest, widest_)));
    if (!wider) return -1;
    if (buffer == nullptr) {
        // The short text kept so far, ASCII, into the first buffer.
        int kind = PyUnicode_KIND(wider.get());
        void* data = PyUnicode_DATA(wider.get());
        for (Py_ssize_t k = 0; k < kept; ++k) PyUnicode_WRITE(kind, data, k, small_[k]);
    } else if (kept > 0 && PyUnicode_CopyCharacters(wider.get(), 0, buffer, 0, kept) < 0) {
        return -1;
    }
    buffer_ = std::move(wider);
    bufferChanged();
    return 0;
}

int TextBuilder::adoptExact() {
    PyObject* text = other_.get();
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (reserve(length, PyUnicode_MAX_CHAR_VALUE(text), 0) < 0) return -1;
    if (length > 0) copyInto(kind_, data_, 0, text, false);
    length_ = length;
    textWidest_ = std::max<Py_UCS4>(127, PyUnicode_MAX_CHAR_VALUE(text));
    other_.reset();
    return 0;
}

int TextBuilder::trimAndWrap(PyObject* chars, PyObject* front, PyObject* back) {
    // The strip of an exact str is str.strip: done in the buffer, within the guard that its
    // call passes through.
    if (isExact()) {
        if (other_ && adoptExact() < 0) return -1;
        if (strMethodGuard() < 0) return -1;
        Py_ssize_t start = 0;
        Py_ssize_t end = length_;
        stripRange(kind_, data_, chars, start, end);
        Py_ssize_t frontLength = PyUnicode_GET_LENGTH(front);
        Py_ssize_t backLength = PyUnicode_GET_LENGTH(back);
        Py_ssize_t middle = end - start;
        Py_ssize_t total = frontLength + middle + backLength;
        if (reserve(std::max(total, length_), 127, length_) < 0) return -1;
        int kind = kind_;
        char* data = static_cast<char*>(data_);
        if (start != frontLength) {
            std::memmove(data + frontLength * kind, data + start * kind,
                         static_cast<size_t>(middle) * kind);
        }
        copyInto(kind, data, 0, front, false);
        copyInto(kind, data, frontLength + middle, back, false);
        length_ = total;
        return 0;
    }
    Ref whole = Ref::steal(copy(length_));
    if (!whole) return -1;
    Ref stripped = Ref::steal(PyObject_CallMethodOneArg(whole.get(), moduleState.str_strip, chars));
    if (!stripped) return -1;
    Ref wrapped = Ref::steal(joinTexts(front, stripped.get()));
    if (!wrapped) return -1;
    if (appendText(wrapped, back) < 0) return -1;
    other_ = std::move(wrapped);
    length_ = 0;
    return 0;
}

// ---- TextEntry ----

int TextEntry::startJoining() {
    joined_ = Ref::steal(text_.copy(end_));
    return joined_ ? 0 : -1;
}

int TextEntry::reserve(Py_ssize_t added, Py_UCS4 widest) {
    if (text_.other_) {
        // An exact text that an addition made: nothing of this entry is written yet.
        if (text_.adoptExact() < 0) return -1;
        end_ = text_.length_;
    }
    if (end_ > PY_SSIZE_T_MAX / 8 - added) {
        PyErr_NoMemory();
        return -1;
    }
    return text_.reserve(end_ + added, widest, end_);
}

int TextEntry::write(PyObject* piece, bool doubled, bool quoted) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(piece);
    // Room for every character doubled, for a short piece; a long one is counted first.
    Py_ssize_t quotes = !doubled ? 0 : length <= shortPiece ? length : quotesIn(piece);
    if (quotes < 0) return -1;
    Py_ssize_t most = length + quotes + (quoted ? 2 : 0);
    if (most == 0) return 0;
    Py_UCS4 widest = PyUnicode_MAX_CHAR_VALUE(piece);
    if (reserve(most, widest) < 0) return -1;
    widest_ = std::max(widest_, widest);
    int kind = text_.kind_;
    void* data = text_.data_;
    if (kind == PyUnicode_1BYTE_KIND && PyUnicode_KIND(piece) == PyUnicode_1BYTE_KIND &&
        length <= shortPiece) {
        // The common piece: a short one-byte text into a one-byte buffer.
        const Py_UCS1* from = PyUnicode_1BYTE_DATA(piece);
        Py_UCS1* to = static_cast<Py_UCS1*>(data) + end_;
        if (quoted) *to++ = '"';
        if (!doubled || !std::memchr(from, '"', length)) {
            // Most pieces hold no double quote: copied whole.
            std::memcpy(to, from, length);
            to += length;
        } else {
            for (Py_ssize_t k = 0; k < length; ++k) {
                *to++ = from[k];
                if (from[k] == '"') *to++ = '"';
            }
        }
        if (quoted) *to++ = '"';
        end_ = to - static_cast<Py_UCS1*>(data);
        return 0;
    }
    Py_ssize_t at = end_;
    if (quoted) PyUnicode_WRITE(kind, data, at++, '"');
    at = copyInto(kind, data, at, piece, doubled);
    if (quoted) PyUnicode_WRITE(kind, data, at++, '"');
    end_ = at;
    return 0;
}

int TextEntry::addTextOf(PyObject* value) {
    if (!joined_ && text_.isExact()) {
        char digits[maxIntDigits];
        if (Py_ssize_t length = intDigits(value, digits)) {
            if (reserve(length, 127) < 0) return -1;
            int kind = text_.kind_;
            void* data = text_.data_;
            for (Py_ssize_t k = 0; k < length; ++k) PyUnicode_WRITE(kind, data, end_ + k, digits[k]);
            end_ += length;
            return 0;
        }
    }
    Ref text = Ref::steal(textOf(value));
    if (!text) return -1;
    return add(text.get());
}

int TextEntry::add(PyObject* piece) {
    if (!joined_) {
        if (text_.isExact() && PyUnicode_CheckExact(piece)) return write(piece, false, false);
        if (startJoining() < 0) return -1;
    }
    return appendText(joined_, piece);
}

int TextEntry::addDoubled(PyObject* text) { return addDoubledText(text, false); }

int TextEntry::addQuoted(PyObject* text) { return addDoubledText(text, true); }

int TextEntry::addDoubledText(PyObject* text, bool quoted) {
    if (!PyUnicode_Check(text)) return raiseNotText(text);
    if (!joined_ && text_.isExact()) return write(text, true, quoted);
    Ref doubled = Ref::steal(doubledText(text, quoted));
    if (!doubled) return -1;
    return add(doubled.get());
}

int TextEntry::finish() {
    if (joined_) {
        text_.other_ = std::move(joined_);
        text_.length_ = 0;
    } else {
        text_.length_ = end_;
        text_.textWidest_ = std::max(text_.textWidest_, widest_);
    }
    return 0;
}

}  // namespace tessivane
