// Includes Python.h restricted to the stable ABI of CPython 3.8, so the one
// built module loads in every CPython from 3.8 on.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x03080000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
