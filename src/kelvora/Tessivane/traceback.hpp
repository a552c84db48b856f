// Traceback entries added before an error leaves a method or the exec step.
#pragma once

#include "ref.hpp"

namespace tessivane {

// Adds one entry (entry name, line, file name) to the pending exception's traceback. The
// code record of each (name, line) is made once and cached. When it cannot be made, no
// entry is added and that error replaces the pending one.
void addTraceback(const char* entryName, int line, const char* fileName);

inline constexpr const char* tracebackFile = "Tessivane.py";

}  // namespace tessivane
