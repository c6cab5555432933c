// The module function `_main`: the `quorvane` console script's entry.
#pragma once

#include "py/python.h"

namespace quorvane::py {

// The method definition of `_main` (no arguments): reads `sys.argv`, runs
// the command line with everything after the program name, holding the
// interpreter lock throughout, and returns the exit status as an int.
PyMethodDef* console_entry_def();

}  // namespace quorvane::py
