/*
 * Carries values between Python and libanaglyph in both directions. On the way in, the constructor
 * walks the keywords once, and small checkers turn each value into a field of the options struct
 * or raise with the keyword's name. Strings are copied into the object, and the struct points at
 * those copies, so the object must outlive the library call. On the way out, the measurement's
 * printed line is split into a dict, and a failed status becomes a Python exception. The exception
 * class must have been defined on the module before the first failure is thrown.
 */
#include "keyword_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace py = pybind11;

namespace {

// Only a real bool will do: 1, 0 and None are refused rather than judged by their truth.
bool as_flag(const py::handle& value, const char* name) {
  if (!py::isinstance<py::bool_>(value))
    throw py::type_error(std::string(name) + "= takes True or False");
  return value.cast<bool>();
}

double as_number(const py::handle& value, const char* name) {
  // Python's bool is a kind of int, so it is ruled out first; otherwise scale=True would pass as
  // 1.0.
  if (py::isinstance<py::bool_>(value) ||
      !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)))
    throw py::type_error(std::string(name) + "= takes a number");
  return value.cast<double>();
}

int as_whole(const py::handle& value, const char* name) {
  // A float is refused even where it is whole: offset=20 passes, offset=20.0 raises.
  if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value))
    throw py::type_error(std::string(name) + "= takes a whole number");
  return value.cast<int>();
}

}  // namespace

const char* keyword_options::text(const py::handle& value, const char* name) {
  if (py::isinstance<py::str>(value) || py::hasattr(value, "__fspath__")) {
    // The list never moves a string once it is stored. In a vector, growth could move a short
    // string together with its characters, and leave an earlier option pointing at freed memory.
    texts_.push_back(py::str(py::module_::import("os").attr("fspath")(value)));
    return texts_.back().c_str();
  }
  throw py::type_error(std::string(name) + "= takes a string");
}

keyword_options::keyword_options(const py::kwargs& keywords) {
  anaglyph_options& o = options_;
  for (const auto& [key, value] : keywords) {
    const std::string k = py::str(key);
    const char* name = k.c_str();
    if (k == "offset") {
      // The flag tells an offset of 0 from no offset given, since the struct starts out zeroed.
      o.has_offset = 1, o.offset = as_whole(value, name);
    } else if (k == "method") {
      o.method = text(value, name);
    } else if (k == "glasses") {
      o.glasses = text(value, name);
    } else if (k == "swap") {
      o.swap = as_flag(value, name);
    } else if (k == "align") {
      // True for --align, or its value: "center", "near,each".
      if (py::isinstance<py::bool_>(value))
        o.align = value.cast<bool>() ? "" : nullptr;
      else
        o.align = text(value, name);
    } else if (k == "crop") {
      o.crop = as_flag(value, name);
    } else if (k == "match_colors") {
      o.match_colors = as_flag(value, name);
    } else if (k == "float_window") {
      o.float_window = as_flag(value, name);
    } else if (k == "crosstalk") {
      // A two-character string is a sequence of length 2 as well; it passes here, and as_number
      // then refuses its first character.
      if (!py::isinstance<py::sequence>(value) || py::len(value) != 2)
        throw py::type_error("crosstalk= takes two per cents: (F, O)");
      const auto pair = py::reinterpret_borrow<py::sequence>(value);
      o.crosstalk_first = as_number(pair[0], name);
      o.crosstalk_other = as_number(pair[1], name);
    } else if (k == "vertical") {
      o.vertical = as_number(value, name);
    } else if (k == "rotate") {
      o.rotate = as_number(value, name);
    } else if (k == "scale") {
      o.scale = as_number(value, name);
    } else if (k == "layout") {
      o.layout = text(value, name);
    } else if (k == "output_layout") {
      o.output_layout = text(value, name);
    } else if (k == "matrix") {
      o.matrix = text(value, name);
    } else if (k == "display") {
      o.display = text(value, name);
    } else if (k == "depth_budget") {
      o.depth_budget = as_number(value, name);
    } else if (k == "quality") {
      o.quality = as_whole(value, name);
    } else if (k == "strip") {
      o.strip = as_flag(value, name);
    } else if (k == "no_gps") {
      o.no_gps = as_flag(value, name);
    } else if (k == "no_orientation") {
      o.no_orientation = as_flag(value, name);
    } else if (k == "codec") {
      o.codec = text(value, name);
    } else if (k == "crf") {
      // Flagged as offset is, so that crf=0 counts as given.
      o.has_crf = 1, o.crf = as_whole(value, name);
    } else if (k == "pix_fmt") {
      o.pix_fmt = text(value, name);
    } else if (k == "threads") {
      o.threads = as_whole(value, name);
    } else if (k == "memory_limit") {
      const int mib = as_whole(value, name);
      // Checked before the cast to an unsigned type, where -1 would turn into an enormous limit.
      if (mib < 1) throw py::value_error("memory_limit= takes MiB, at least 1");
      o.memory_limit_mib = static_cast<size_t>(mib);
    } else if (k == "quiet") {
      o.quiet = as_flag(value, name);
    } else {
      throw py::type_error("unknown option " + k +
                           "= (the command's options, as keywords: "
                           "method=, glasses=, swap=, offset=, align=, crop=, ...)");
    }
  }
}

py::dict parse_measure_line(const char* line) {
  py::dict fields;
  const std::string whole = line;
  for (size_t at = 0; at < whole.size();) {
    size_t end = whole.find(' ', at);
    if (end == std::string::npos) end = whole.size();
    const std::string field = whole.substr(at, end - at);
    // After the last field this lies one past the end, which stops the loop. Two spaces in a row
    // give an empty field, skipped below for want of an equals sign.
    at = end + 1;
    const size_t equals = field.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = field.substr(0, equals);
    std::string value = field.substr(equals + 1);
    // Only the sign is dropped, with no division: 1.50% becomes 1.5, not 0.015.
    if (!value.empty() && value.back() == '%') value.pop_back();
    // "keystone=K1,K2" and "window=L,R" are pairs; "colors=..." is text.
    const size_t comma = value.find(',');
    char* stop = nullptr;
    if (comma != std::string::npos && key != "colors") {
      // strtod stops at the comma by itself, so the first number needs no cutting out. Both are
      // floats even where whole: "window=3,-2" gives (3.0, -2.0).
      const double first = std::strtod(value.c_str(), &stop);
      const double second = std::strtod(value.c_str() + comma + 1, &stop);
      fields[key.c_str()] = py::make_tuple(first, second);
      continue;
    }
    const double number = std::strtod(value.c_str(), &stop);
    // Text unless the number takes up the whole value: "sbs" yields no number, and "12x" leaves a
    // letter over. What passes becomes an int by its spelling, so "0" is an int but "0.000" a
    // float. Below 1e15 a double holds every whole number exactly; the bound also keeps nan and
    // infinity out of the integer cast.
    if (stop == value.c_str() || *stop != '\0')
      fields[key.c_str()] = value;
    else if (value.find_first_of(".eE") == std::string::npos && std::fabs(number) < 1e15)
      fields[key.c_str()] = static_cast<long long>(number);
    else
      fields[key.c_str()] = number;
  }
  return fields;
}

void define_error(py::module_& module) {
  PyObject* error = PyErr_NewExceptionWithDoc(
      "anaglyph.Error",
      "A call that failed: the message is the line the command would print; .status says "
      "what kind of failure it is.",
      PyExc_Exception, nullptr);
  if (error == nullptr) throw py::error_already_set();
  // The new class comes with a reference of its own, which is taken over here rather than added
  // to.
  module.attr("Error") = py::reinterpret_steal<py::object>(error);
}

void throw_error(anaglyph_status status, const char* message) {
  // Indexed by the status value, so the order must follow the enum, and a new status needs its
  // name in the same place.
  static constexpr const char* names[] = {
      "ok", "bad input", "input or output error", "out of memory", "not supported", "misuse"};
  const py::object error_type = py::module_::import("anaglyph").attr("Error");
  // An instance is made first, since .status belongs to this one failure and not to the class.
  py::object error = error_type(message);
  error.attr("status") = names[status >= 0 && status <= ANAGLYPH_MISUSE ? status : 0];
  // The Python error must be set before the throw: error_already_set picks up the pending one when
  // it is constructed, and pybind11 hands it back to the caller.
  PyErr_SetObject(error_type.ptr(), error.ptr());
  throw py::error_already_set();
}
