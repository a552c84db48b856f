// Module-wide state: the objects built once at import and shared for the life of the process.
#pragma once

#include "ref.hpp"

namespace tessivane {

// The file name of the code records and of the traceback entries.
inline constexpr char codeFileName[] = "Tessivane.py";

// The texts of the formats that take fills: the text constants fmt_* are made from them.
namespace formatText {
inline constexpr char s[] = "%s";
inline constexpr char path[] = "%s/%s.py";
inline constexpr char classLine[] = "class %s:\n";
inline constexpr char attrNone[] = "\t\tself.%s=None\n";
inline constexpr char setter[] = "\tdef set%s(self,%s):\n";
inline constexpr char assign[] = "\t\tself.%s=%s\n";
inline constexpr char getter[] = "\tdef get%s(self):\n";
inline constexpr char returnLine[] = "\t\treturn self.%s\n";
}  // namespace formatText

struct ModuleState {
    PyObject* moduleDict;
    PyObject* builtinsModule;
    PyObject* emptyTuple;
    PyObject* emptyBytes;
    PyObject* functionType;

    // Text constants, interned: names looked up on objects.
    PyObject* str_classname;
    PyObject* str_keysmaps;
    PyObject* str_removesapce;
    PyObject* str_replace;
    PyObject* str_find;
    PyObject* str_strip;
    PyObject* str_split;
    PyObject* str_readlines;
    PyObject* str_write;
    PyObject* str_close;
    PyObject* str_items;
    PyObject* str_lower;
    PyObject* str_keys;
    PyObject* str___name__;
    // Built-in function names.
    PyObject* str_open;
    PyObject* str_vars;
    // Parameter names.
    PyObject* str_self;
    PyObject* str_i;
    PyObject* str_filename;
    PyObject* str_objecname;
    PyObject* str_dir;
    PyObject* str_ss;
    // Local names of the code records.
    PyObject* str_fa;
    PyObject* str_fb;
    PyObject* str_meth;
    PyObject* str_types;
    PyObject* str_attr;
    PyObject* str_type;
    PyObject* str_keysstr;
    PyObject* str_valuesstr;
    PyObject* str_key;
    PyObject* str_value;
    PyObject* str_news;
    // Class set-up.
    PyObject* str_Tessivane;
    PyObject* str_kelvora_Tessivane;           // "kelvora.Tessivane"
    PyObject* str_Tessivane___init__;          // "Tessivane.__init__"
    PyObject* str_Tessivane_removesapce;       // "Tessivane.removesapce"
    PyObject* str_Tessivane_generalPy;         // "Tessivane.generalPy"
    PyObject* str_Tessivane_generalStr;        // "Tessivane.generalStr"
    PyObject* str_Tessivane_generalStrNew;     // "Tessivane.generalStrNew"
    PyObject* str___init__;
    PyObject* str_generalPy;
    PyObject* str_generalStr;
    PyObject* str_generalStrNew;
    PyObject* str___module__;
    PyObject* str___qualname__;
    PyObject* str___test__;
    // Texts compared with type names.
    PyObject* str_int;
    PyObject* str_string;
    PyObject* str_bool;
    PyObject* str_numeric;
    PyObject* str_str;
    // Interned list-building text and file mode.
    PyObject* str_NULL;
    PyObject* str_w;
    // Names of the check that a class file is not the definition file.
    PyObject* str_os;
    PyObject* str_fileno;
    PyObject* str_fstat;
    PyObject* str_stat;
    PyObject* str_st_dev;
    PyObject* str_st_ino;
    PyObject* str_path;
    PyObject* str_realpath;
    PyObject* str_normcase;

    // Plain texts: the file name of code records and traceback entries.
    PyObject* str_Tessivane_py;                // "Tessivane.py"
    // Formats of the class file.
    PyObject* fmt_s;                           // "%s"
    PyObject* fmt_path;                        // "%s/%s.py"
    PyObject* fmt_class;                       // "class %s:\n"
    PyObject* fmt_init;                        // "\tdef __init__(self):\n"
    PyObject* fmt_attrNone;                    // "\t\tself.%s=None\n"
    PyObject* fmt_setter;                      // "\tdef set%s(self,%s):\n"
    PyObject* fmt_assign;                      // "\t\tself.%s=%s\n"
    PyObject* fmt_getter;                      // "\tdef get%s(self):\n"
    PyObject* fmt_return;                      // "\t\treturn self.%s\n"
    // List building.
    PyObject* str_empty;                       // ""
    PyObject* str_openParen;                   // "("
    PyObject* str_closeParen;                  // ")"
    PyObject* str_comma;                       // ","
    PyObject* str_quote;                       // "\""
    PyObject* str_commaQuote;                  // ",\""
    PyObject* str_quoteCommaQuote;             // "\",\""
    PyObject* str_openParenQuote;              // "(\""
    PyObject* str_quoteCloseParen;             // "\")"
    // White space.
    PyObject* str_twoSpaces;                   // "  "
    PyObject* str_tab;                         // "\t"
    PyObject* str_space;                       // " "

    PyObject* intZero;
    PyObject* replaceSpacesArgs;               // ("  ", " ")
    PyObject* replaceTabArgs;                  // ("\t", " ")

    PyObject* initVarnames;
    PyObject* removesapceVarnames;
    PyObject* generalPyVarnames;
    PyObject* generalStrVarnames;
    PyObject* generalStrNewVarnames;
    PyObject* initCode;
    PyObject* removesapceCode;
    PyObject* generalPyCode;
    PyObject* generalStrCode;
    PyObject* generalStrNewCode;
};

// Filled by the exec step and the two steps below; only read afterwards. Readers borrow.
extern ModuleState moduleState;

// A format whose directives are "%s" alone: its text constant, and where the directives stand
// in its text, counted from that text at compile time.
struct FillFormat {
    PyObject* ModuleState::*text;
    int count;         // 1 or 2
    Py_ssize_t at[2];  // the places of the directives
};

// The FillFormat of the ASCII `literal`, the text of the constant `text`; a literal with
// another directive, or with more than two, is refused at compile time.
template <size_t size>
constexpr FillFormat fillFormat(PyObject* ModuleState::*text, const char (&literal)[size]) {
    FillFormat format{text, 0, {0, 0}};
    for (size_t k = 0; k + 1 < size; ++k) {
        if (static_cast<unsigned char>(literal[k]) >= 128) throw "not ASCII";
        if (literal[k] != '%') continue;
        if (literal[k + 1] != 's' || format.count == 2) throw "not a FillFormat";
        format.at[format.count++] = static_cast<Py_ssize_t>(k);
        ++k;
    }
    if (format.count == 0) throw "no directive";
    return format;
}

inline constexpr FillFormat sFormat = fillFormat(&ModuleState::fmt_s, formatText::s);
inline constexpr FillFormat pathFormat = fillFormat(&ModuleState::fmt_path, formatText::path);
inline constexpr FillFormat classFormat = fillFormat(&ModuleState::fmt_class, formatText::classLine);
inline constexpr FillFormat attrNoneFormat =
    fillFormat(&ModuleState::fmt_attrNone, formatText::attrNone);
inline constexpr FillFormat setterFormat = fillFormat(&ModuleState::fmt_setter, formatText::setter);
inline constexpr FillFormat assignFormat = fillFormat(&ModuleState::fmt_assign, formatText::assign);
inline constexpr FillFormat getterFormat = fillFormat(&ModuleState::fmt_getter, formatText::getter);
inline constexpr FillFormat returnFormat =
    fillFormat(&ModuleState::fmt_return, formatText::returnLine);

// The built-ins `open` and `vars` as the builtins module held them at import, kept by the exec
// step (borrowed by readers).
extern PyObject* builtinOpen;
extern PyObject* builtinVars;

// Makes every text constant; 0, or -1 with the error set.
int initStringTable();
// Makes the argument tuples, the variable-name tuples and the code records; 0, or -1 with the error set.
int initCachedConstants();

}  // namespace tessivane
