// Module-wide state: the text constants, the argument tuples and the code records.
#include "state.hpp"

#include "methods.hpp"

namespace tessivane {

// Creates the Python objects that readers later borrow from moduleState. initStringTable walks a
// constant table of texts and stores one str per entry; initCachedConstants then builds tuples and
// code objects out of those strs, so it must run second, once emptyBytes and emptyTuple are set as
// well. Static storage starts each slot at null, which the first Py_XSETREF into it relies on.
// Both steps stop at the first failure with -1 and leave the slots already filled in place.
ModuleState moduleState;
PyObject* builtinOpen = nullptr;
PyObject* builtinVars = nullptr;

namespace {

struct StringTableEntry {
    // The address of a moduleState field, not its value, so the table can be constant while the
    // objects come later.
    PyObject** target;
    const char* text;
    // Used for the entries that are not interned; interning measures the text up to its zero
    // instead.
    Py_ssize_t size;  // bytes of the text with its terminating zero
    bool interned;
};

// sizeof needs a real array here, a literal or one of the constexpr arrays; a char pointer would
// give the pointer's size. "%s" gives 3, and initStringTable passes on 2.
#define TEXT(field, text, interned) {&moduleState.field, text, sizeof(text), interned}

// The entry with a null target ends the walk, so new entries go before it.
const StringTableEntry stringTable[] = {
    TEXT(str_classname, "classname", true),
    TEXT(str_keysmaps, "keysmaps", true),
    TEXT(str_removesapce, "removesapce", true),
    TEXT(str_replace, "replace", true),
    TEXT(str_find, "find", true),
    TEXT(str_strip, "strip", true),
    TEXT(str_split, "split", true),
    TEXT(str_readlines, "readlines", true),
    TEXT(str_write, "write", true),
    TEXT(str_close, "close", true),
    TEXT(str_items, "items", true),
    TEXT(str_lower, "lower", true),
    TEXT(str_keys, "keys", true),
    TEXT(str___name__, "__name__", true),
    TEXT(str_open, "open", true),
    TEXT(str_vars, "vars", true),
    TEXT(str_self, "self", true),
    TEXT(str_i, "i", true),
    TEXT(str_filename, "filename", true),
    TEXT(str_objecname, "objecname", true),
    TEXT(str_dir, "dir", true),
    TEXT(str_ss, "ss", true),
    TEXT(str_fa, "fa", true),
    TEXT(str_fb, "fb", true),
    TEXT(str_meth, "meth", true),
    TEXT(str_types, "types", true),
    TEXT(str_attr, "attr", true),
    TEXT(str_type, "type", true),
    TEXT(str_keysstr, "keysstr", true),
    TEXT(str_valuesstr, "valuesstr", true),
    TEXT(str_key, "key", true),
    TEXT(str_value, "value", true),
    TEXT(str_news, "news", true),
    TEXT(str_Tessivane, "Tessivane", true),
    TEXT(str_kelvora_Tessivane, "kelvora.Tessivane", true),
    TEXT(str_Tessivane___init__, "Tessivane.__init__", true),
    TEXT(str_Tessivane_removesapce, "Tessivane.removesapce", true),
    TEXT(str_Tessivane_generalPy, "Tessivane.generalPy", true),
    TEXT(str_Tessivane_generalStr, "Tessivane.generalStr", true),
    TEXT(str_Tessivane_generalStrNew, "Tessivane.generalStrNew", true),
    TEXT(str___init__, "__init__", true),
    TEXT(str_generalPy, "generalPy", true),
    TEXT(str_generalStr, "generalStr", true),
    TEXT(str_generalStrNew, "generalStrNew", true),
    TEXT(str___module__, "__module__", true),
    TEXT(str___qualname__, "__qualname__", true),
    TEXT(str___test__, "__test__", true),
    TEXT(str_int, "int", true),
    TEXT(str_string, "string", true),
    TEXT(str_bool, "bool", true),
    TEXT(str_numeric, "numeric", true),
    TEXT(str_str, "str", true),
    TEXT(str_NULL, "NULL", true),
    TEXT(str_w, "w", true),
    TEXT(str_os, "os", true),
    TEXT(str_fileno, "fileno", true),
    TEXT(str_fstat, "fstat", true),
    TEXT(str_stat, "stat", true),
    TEXT(str_st_dev, "st_dev", true),
    TEXT(str_st_ino, "st_ino", true),
    TEXT(str_path, "path", true),
    TEXT(str_realpath, "realpath", true),
    TEXT(str_normcase, "normcase", true),
    TEXT(str_Tessivane_py, codeFileName, false),
    TEXT(fmt_s, formatText::s, false),
    TEXT(fmt_path, formatText::path, false),
    TEXT(fmt_class, formatText::classLine, false),
    TEXT(fmt_init, "\tdef __init__(self):\n", false),
    TEXT(fmt_attrNone, formatText::attrNone, false),
    TEXT(fmt_setter, formatText::setter, false),
    TEXT(fmt_assign, formatText::assign, false),
    TEXT(fmt_getter, formatText::getter, false),
    TEXT(fmt_return, formatText::returnLine, false),
    TEXT(str_empty, "", false),
    TEXT(str_openParen, "(", false),
    TEXT(str_closeParen, ")", false),
    TEXT(str_comma, ",", false),
    TEXT(str_quote, "\"", false),
    TEXT(str_commaQuote, ",\"", false),
    TEXT(str_quoteCommaQuote, "\",\"", false),
    TEXT(str_openParenQuote, "(\"", false),
    TEXT(str_quoteCloseParen, "\")", false),
    TEXT(str_twoSpaces, "  ", false),
    TEXT(str_tab, "\t", false),
    TEXT(str_space, " ", false),
    {nullptr, nullptr, 0, false},
};

#undef TEXT

// The tuple of a method's variable names, its items the text constants themselves.
PyObject* packVarnames(const MethodRow& row) {
    // The bound is tested before the element, so a row that uses all maxVariables places needs no
    // closing null.
    Py_ssize_t count = 0;
    while (count < maxVariables && row.variables[count] != nullptr) ++count;
    PyObject* tuple = PyTuple_New(count);
    if (tuple == nullptr) return nullptr;
    // PyTuple_SET_ITEM takes over a reference, so each item gets a new one and the moduleState
    // slot keeps its own. The slots must already be filled: Py_NewRef does not accept null.
    for (Py_ssize_t k = 0; k < count; ++k) PyTuple_SET_ITEM(tuple, k, Py_NewRef(*row.variables[k]));
    return tuple;
}

}  // namespace

int initStringTable() {
    for (const StringTableEntry* entry = stringTable; entry->target != nullptr; ++entry) {
        // Interned strs let attribute and keyword names match by identity before any text is
        // compared.
        PyObject* obj = entry->interned
                            ? PyUnicode_InternFromString(entry->text)
                            : PyUnicode_FromStringAndSize(entry->text, entry->size - 1);
        if (obj == nullptr) return -1;
        // The slot takes over the new reference, and a previous object is released only after the
        // slot holds its successor.
        Py_XSETREF(*entry->target, obj);
        // Computed once, so that every constant carries its hash from now on.
        (void)PyObject_Hash(obj);
    }
    return 0;
}

int initCachedConstants() {
    ModuleState& ms = moduleState;

    // The positional arguments of a replace call, old text first; PyTuple_Pack takes its own
    // references to both.
    PyObject* spaces = PyTuple_Pack(2, ms.str_twoSpaces, ms.str_space);
    if (spaces == nullptr) return -1;
    Py_XSETREF(ms.replaceSpacesArgs, spaces);

    PyObject* tab = PyTuple_Pack(2, ms.str_tab, ms.str_space);
    if (tab == nullptr) return -1;
    Py_XSETREF(ms.replaceTabArgs, tab);

    for (const MethodRow& row : methodTable) {
        PyObject* varnames = packVarnames(row);
        if (varnames == nullptr) return -1;
        // The field now owns the tuple; the local pointer stays valid as a borrowed one for the
        // code object below.
        Py_XSETREF(*row.varnamesField, varnames);

        // A zero-length bytes object; the Ref drops this reference at the end of each pass, while
        // the code object holds its own.
        Ref exceptionTable = Ref::steal(PyBytes_FromStringAndSize(nullptr, 0));
        if (!exceptionTable) return -1;
        // The count of locals is taken from varnames because CPython requires the two to agree.
        // Arguments come first among the variable names, so with argCount 2 the first two names
        // are the parameters and the rest are locals. emptyBytes serves as both the bytecode and
        // the line table, so the record describes a method rather than holding a body to run. The
        // row's name is passed twice, as name and as qualified name.
        PyCodeObject* code = PyUnstable_Code_NewWithPosOnlyArgs(
            row.argCount, 0, 0, static_cast<int>(PyTuple_GET_SIZE(varnames)), 0,
            CO_OPTIMIZED | CO_NEWLOCALS, ms.emptyBytes, ms.emptyTuple, ms.emptyTuple, varnames,
            ms.emptyTuple, ms.emptyTuple, ms.str_Tessivane_py, *row.name, *row.name,
            row.firstLine, ms.emptyBytes, exceptionTable.get());
        if (code == nullptr) return -1;
        Py_XSETREF(*row.codeField, reinterpret_cast<PyObject*>(code));
    }
    return 0;
}

}  // namespace tessivane
