// The five methods of Tessivane, one row each.
#include "methods.hpp"

#include "arguments.hpp"
#include "state.hpp"

namespace tessivane {

namespace {

// A fast-call-with-keywords entry in the method-definition record's function slot.
PyCFunction asMethod(_PyCFunctionFastWithKeywords entry) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(entry));
}

constexpr int methodFlags = METH_FASTCALL | METH_KEYWORDS;

ModuleState& ms = moduleState;

}  // namespace

MethodRow methodTable[methodCount] = {
    {{"__init__", asMethod(initEntry), methodFlags, nullptr},
     &ms.str___init__, &ms.str_Tessivane___init__, "kelvora.Tessivane.Tessivane.__init__", 5, 1,
     {&ms.str_self},
     &ms.initVarnames, &ms.initCode},
    {{"removesapce", asMethod(removesapceEntry), methodFlags, nullptr},
     &ms.str_removesapce, &ms.str_Tessivane_removesapce,
     "kelvora.Tessivane.Tessivane.removesapce", 9, 2,
     {&ms.str_self, &ms.str_i},
     &ms.removesapceVarnames, &ms.removesapceCode},
    {{"generalPy", asMethod(generalPyEntry), methodFlags, nullptr},
     &ms.str_generalPy, &ms.str_Tessivane_generalPy, "kelvora.Tessivane.Tessivane.generalPy", 15, 4,
     {&ms.str_self, &ms.str_filename, &ms.str_objecname, &ms.str_dir, &ms.str_fa, &ms.str_fb,
      &ms.str_meth, &ms.str_keys, &ms.str_types, &ms.str_i, &ms.str_attr, &ms.str_type},
     &ms.generalPyVarnames, &ms.generalPyCode},
    {{"generalStr", asMethod(generalStrEntry), methodFlags, nullptr},
     &ms.str_generalStr, &ms.str_Tessivane_generalStr, "kelvora.Tessivane.Tessivane.generalStr",
     52, 2,
     {&ms.str_self, &ms.str_ss, &ms.str_keysstr, &ms.str_valuesstr, &ms.str_key, &ms.str_value},
     &ms.generalStrVarnames, &ms.generalStrCode},
    {{"generalStrNew", asMethod(generalStrNewEntry), methodFlags, nullptr},
     &ms.str_generalStrNew, &ms.str_Tessivane_generalStrNew,
     "kelvora.Tessivane.Tessivane.generalStrNew", 85, 2,
     {&ms.str_self, &ms.str_ss, &ms.str_news, &ms.str_keysstr, &ms.str_valuesstr, &ms.str_key},
     &ms.generalStrNewVarnames, &ms.generalStrNewCode},
};

}  // namespace tessivane
