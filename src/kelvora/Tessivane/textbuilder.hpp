// The texts that generalStr and generalStrNew build: keysstr and valuesstr.
#pragma once

#include "ref.hpp"

namespace tessivane {

// A text that a body alone holds, built entry by entry. While it is an exact str it lives in a
// str buffer of its own that grows in place, and exact str pieces are copied into it, since
// joining exact strs runs no code; it becomes a str object only when it is handed out. Once an
// addition that may run code (a piece or a text of another type, by its own addition) has made
// it, it is whatever object that addition gave.
class TextBuilder {
public:
    TextBuilder() = default;
    TextBuilder(const TextBuilder&) = delete;             // data_ may point into the builder
    TextBuilder& operator=(const TextBuilder&) = delete;

    // Whether the text is an exact str, which joins an exact str without running any code.
    bool isExact() const { return !other_ || PyUnicode_CheckExact(other_.get()); }

    // The text becomes `front`, the text stripped at both ends of the characters of the ASCII
    // str `chars` (its own strip method), and `back`, joined as the interpreter's addition
    // joins them. 0, or -1 with the error set and the text unchanged.
    int trimAndWrap(PyObject* chars, PyObject* front, PyObject* back);

    // A new reference to the text, which the builder no longer holds; null with the error set.
    PyObject* take();

private:
    friend class TextEntry;

    // A new reference to the first `length` characters of the buffer, or to the other object.
    PyObject* copy(Py_ssize_t length) const;
    // Room in the buffer for `needed` characters up to `widest`, the text so far kept (the
    // first `kept` characters). 0, or -1 with the error set and the buffer unchanged.
    int reserve(Py_ssize_t needed, Py_UCS4 widest, Py_ssize_t kept) {
        if (needed <= capacity_ && widest <= widest_) return 0;
        return grow(needed, widest, kept);
    }
    int grow(Py_ssize_t needed, Py_UCS4 widest, Py_ssize_t kept);
    // The buffer's room, widest character, kind and characters, read again after it changed.
    void bufferChanged();
    // An exact str held as the other object moves into the buffer.
    int adoptExact();

    // A short ASCII text is kept in the builder itself, and made a str once, when handed out.
    static constexpr Py_ssize_t smallRoom = 256;

    Ref buffer_;             // a str used as storage: its first length_ characters are the text
    Py_ssize_t length_ = 0;
    Py_ssize_t capacity_ = smallRoom;
    Py_UCS4 widest_ = 127;   // what the buffer's kind holds
    Py_UCS4 textWidest_ = 127;  // what the text's pieces need: less when an entry was left
    int kind_ = PyUnicode_1BYTE_KIND;
    char small_[smallRoom];  // the storage while there is no buffer
    void* data_ = small_;
    Ref other_;              // the text instead, when an addition made it
};

// One entry joined onto a text from left to right; the text takes it only once it is whole.
// Exact strs joined to an exact text are written into the text's buffer behind the text; a
// join that may run code is made at once, in its place in the order, on a str object of the
// text and the entry so far.
class TextEntry {
public:
    explicit TextEntry(TextBuilder& text) : text_(text), end_(text.length_) {}

    // `piece`, any object. 0, or -1 with the error set.
    int add(PyObject* piece);
    // The text form of `value` (the value itself when an exact str, else its str()); an exact
    // int's digits are written without making its text.
    int addTextOf(PyObject* value);
    // The str `text` with each double quote written twice, always an exact str; a `text` that
    // is no str cannot be joined (TypeError, as the interpreter's concatenation says it).
    int addDoubled(PyObject* text);
    // A double quote, the str `text` with each double quote written twice, and a double quote,
    // as one exact str.
    int addQuoted(PyObject* text);
    // The text takes the whole entry. 0, or -1 with the error set and the text unchanged.
    int finish();

private:
    // The text and the entry so far as an object, for a join by addition. 0, or -1.
    int startJoining();
    // The str `text` with its double quotes doubled, between quotes when `quoted`.
    int addDoubledText(PyObject* text, bool quoted);
    // Makes room for `added` more characters up to `widest` behind the entry. 0, or -1.
    int reserve(Py_ssize_t added, Py_UCS4 widest);
    // Copies `piece` (or its doubled form, between quotes when `quoted`) into the buffer.
    int write(PyObject* piece, bool doubled, bool quoted);

    TextBuilder& text_;
    Ref joined_;             // the text and the entry so far, once a join ran by addition
    Py_ssize_t end_;         // the end of the entry in the text's buffer
    Py_UCS4 widest_ = 127;   // what the entry's pieces need
};

}  // namespace tessivane
