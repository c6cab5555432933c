/*
 * Implements `_main`: it reads sys.argv through to_text_list, drops the program name, runs
 * cli::cli_main on the rest and returns its status as a Python int.
 */
#include "py/console_entry.h"

#include <cstdint>
#include <string>
#include <vector>

#include "cli/app/entry.h"
#include "py/arg_binding.h"
#include "py/py_ref.h"

namespace quorvane::py {
namespace {

// The part before "\n--\n\n" is the text signature that help() shows.
constexpr const char kMainDoc[] =
    "_main()\n--\n\n"
    "Console-script entry point (`quorvane` command): forwards to the\n"
    "CLI library dispatcher \u2014 pip users get the FULL command surface (MCP\n"
    "stdio server by default, plus stats/sleep/setconfig/\u2026).\n"
    "It reads Python's sys.argv (the process's own argument vector also\n"
    "carries the interpreter's path, so there is no fixed count of entries\n"
    "to skip), and the returned int becomes the exit code through sys.exit.";

PyObject* console_main(PyObject*, PyObject*) {
  std::vector<std::string> argv;
  {
    PyRef sys(PyImport_ImportModule("sys"));
    if (!sys) return nullptr;
    PyRef list(PyObject_GetAttrString(sys.get(), "argv"));
    if (!list) return nullptr;
    if (!to_text_list(list.get(), argv)) return nullptr;
  }
  // Without this check, begin() + 1 would run past the end of an empty vector.
  if (argv.empty()) {
    set_error(PyExc_ValueError, "sys.argv is empty: it must begin with the program name");
    return nullptr;
  }
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  // The interpreter lock stays held for the whole command, however long a
  // server runs; the command line makes Ctrl-C end it.
  const std::int32_t status = cli::cli_main(args);
  // The 32-bit status always fits in a long.
  return PyLong_FromLong(status);
}

PyMethodDef kMainDef = {"_main", console_main, METH_NOARGS, kMainDoc};

}  // namespace

// The definition has static storage, so the pointer stays valid for the whole process.
PyMethodDef* console_entry_def() { return &kMainDef; }

}  // namespace quorvane::py
