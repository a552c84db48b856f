// TextBuilder: a text built piece by piece in linear time.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>

#include "operations.hpp"
#include "state.hpp"

namespace tessivane {

// A text that the body alone holds, built piece by piece. While it is an exact str, exact str
// pieces are copied into a buffer of its own that doubles as it fills, so that building stays
// linear, and it is made a str object only where one is needed. A join of anything else is
// the interpreter's addition, with the text as a str object for its left operand.
class TextBuilder {
public:
    // Whether the text is an exact str, which joins an exact str without running any code.
    bool isExact() const { return !other_ || PyUnicode_CheckExact(other_.get()); }

    // The text followed by the exact strs `pieces`, in one step; the text must be exact.
    // 0, or -1 with the error set and the text unchanged.
    int append(PyObject* const* pieces, size_t count) {
        PyObject* text = other_.get();
        Py_ssize_t length = text ? PyUnicode_GET_LENGTH(text) : length_;
        Py_ssize_t needed = length;
        Py_UCS4 widest = text ? PyUnicode_MAX_CHAR_VALUE(text) : 0;
        for (size_t k = 0; k < count; ++k) {
            Py_ssize_t added = PyUnicode_GET_LENGTH(pieces[k]);
            if (added > PY_SSIZE_T_MAX / 4 - needed) {
                PyErr_NoMemory();
                return -1;
            }
            needed += added;
            widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(pieces[k]));
        }
        if (needed == length) return 0;
        // A text held as an object is copied into the buffer with the pieces.
        if (text) length_ = 0;
        if (!buffer_ || needed > PyUnicode_GET_LENGTH(buffer_.get()) ||
            widest > PyUnicode_MAX_CHAR_VALUE(buffer_.get())) {
            if (grow(needed, widest) < 0) return -1;
        }
        Py_ssize_t at = length_;
        if (text) at = place(text, at);
        for (size_t k = 0; k < count; ++k) at = place(pieces[k], at);
        length_ = at;
        other_.reset();
        return 0;
    }

    // The text followed by `piece`, joined as the interpreter's addition joins them.
    // 0, or -1 with the error set and the text unchanged.
    int join(PyObject* piece) {
        if (isExact() && PyUnicode_CheckExact(piece)) return append(&piece, 1);
        Ref left = Ref::steal(object());
        if (!left) return -1;
        Ref joined = Ref::steal(joinTexts(left.get(), piece));
        if (!joined) return -1;
        assign(std::move(joined));
        return 0;
    }

    // The text becomes `text`, any object.
    void assign(Ref text) {
        other_ = std::move(text);
        length_ = 0;
    }

    // A new reference to the text as an object; null with the error set.
    PyObject* object() const {
        if (other_) return Py_NewRef(other_.get());
        if (length_ == 0) return Py_NewRef(moduleState.str_empty);
        return PyUnicode_FromKindAndData(PyUnicode_KIND(buffer_.get()), PyUnicode_DATA(buffer_.get()),
                                         length_);
    }

    // `front`, the text stripped at both ends of the characters of the ASCII str `chars`, and
    // `back`, as str.strip and the joins of exact strs make them; the text must be exact.
    PyObject* stripAndWrap(PyObject* chars, PyObject* front, PyObject* back) const {
        PyObject* text = other_ ? other_.get() : buffer_.get();
        Py_ssize_t length = other_ ? PyUnicode_GET_LENGTH(text) : length_;
        int kind = text ? static_cast<int>(PyUnicode_KIND(text)) : 1;
        const char* data = text ? static_cast<const char*>(PyUnicode_DATA(text)) : "";
        const char* set = static_cast<const char*>(PyUnicode_DATA(chars));
        size_t setLength = static_cast<size_t>(PyUnicode_GET_LENGTH(chars));
        auto strippable = [&](Py_ssize_t k) {
            Py_UCS4 ch = PyUnicode_READ(kind, data, k);
            return ch < 128 && std::memchr(set, static_cast<int>(ch), setLength) != nullptr;
        };
        Py_ssize_t start = 0;
        Py_ssize_t end = length;
        while (start < end && strippable(start)) ++start;
        while (end > start && strippable(end - 1)) --end;

        Py_ssize_t frontLength = PyUnicode_GET_LENGTH(front);
        Py_ssize_t middleLength = end - start;
        Py_ssize_t backLength = PyUnicode_GET_LENGTH(back);
        if ((!text || PyUnicode_IS_ASCII(text)) && PyUnicode_IS_ASCII(front) && PyUnicode_IS_ASCII(back)) {
            PyObject* wrapped = PyUnicode_New(frontLength + middleLength + backLength, 127);
            if (wrapped == nullptr) return nullptr;
            char* out = static_cast<char*>(PyUnicode_DATA(wrapped));
            std::memcpy(out, PyUnicode_DATA(front), static_cast<size_t>(frontLength));
            std::memcpy(out + frontLength, data + start, static_cast<size_t>(middleLength));
            std::memcpy(out + frontLength + middleLength, PyUnicode_DATA(back),
                        static_cast<size_t>(backLength));
            return wrapped;
        }
        Ref middle = Ref::steal(PyUnicode_FromKindAndData(kind, data + start * kind, middleLength));
        if (!middle) return nullptr;
        Ref wrapped = Ref::steal(PyUnicode_Concat(front, middle.get()));
        if (!wrapped) return nullptr;
        if (appendText(wrapped, back) < 0) return nullptr;
        return wrapped.release();
    }

private:
    // A buffer for `needed` characters up to `widest`, twice as long, holding the text so far.
    int grow(Py_ssize_t needed, Py_UCS4 widest) {
        Py_UCS4 bufferWidest = buffer_ ? PyUnicode_MAX_CHAR_VALUE(buffer_.get()) : 127;
        Ref grown = Ref::steal(PyUnicode_New(std::max<Py_ssize_t>(2 * needed, 64),
                                             std::max(widest, bufferWidest)));
        if (!grown) return -1;
        if (length_ > 0 && PyUnicode_CopyCharacters(grown.get(), 0, buffer_.get(), 0, length_) < 0) {
            return -1;
        }
        buffer_ = std::move(grown);
        return 0;
    }

    // Copies the exact str `piece` into the buffer at `at`, which has room for it and its
    // characters; the position after it.
    Py_ssize_t place(PyObject* piece, Py_ssize_t at) {
        Py_ssize_t added = PyUnicode_GET_LENGTH(piece);
        int kind = PyUnicode_KIND(buffer_.get());
        if (PyUnicode_KIND(piece) == kind) {
            std::memcpy(static_cast<char*>(PyUnicode_DATA(buffer_.get())) + at * kind,
                        PyUnicode_DATA(piece), static_cast<size_t>(added) * kind);
        } else {
            // A narrower piece into a wider buffer, which cannot fail.
            PyUnicode_CopyCharacters(buffer_.get(), at, piece, 0, added);
        }
        return at + added;
    }

    Ref buffer_;             // a str used as storage: its first length_ characters are the text
    Py_ssize_t length_ = 0;
    Ref other_;              // the text instead, when an addition or an assignment made it
};

}  // namespace tessivane
