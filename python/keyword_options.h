// The command's options as Python keywords, into libanaglyph's options; the
// measurement's line as a dict; anaglyph.Error.
#pragma once

#include <pybind11/pybind11.h>

#include <list>
#include <string>

#include "anaglyph.h"

// The options a call was given. An unknown keyword, or a value of the
// wrong kind, raises TypeError before anything is read.
class keyword_options {
 public:
  explicit keyword_options(const pybind11::kwargs& keywords);
  const anaglyph_options* get() const { return &options_; }

 private:
  const char* text(const pybind11::handle& value, const char* name);
  anaglyph_options options_{};
  std::list<std::string> texts_;  // what the options' names point to
};

// --measure's line ("offset=8 vertical=0 ...") as a dict: each field a
// number (an int where it is whole), a pair of them ("keystone"), or text.
pybind11::dict parse_measure_line(const char* line);

// anaglyph.Error, an Exception with the failure's status as .status
// ("bad input", "input or output error", ...).
void define_error(pybind11::module_& module);
[[noreturn]] void throw_error(anaglyph_status status, const char* message);
