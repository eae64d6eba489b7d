// The Python module: libanaglyph's calls on numpy arrays and file names,
// with the command's options as keyword arguments. A failure raises
// anaglyph.Error with the command's line; warnings are Python warnings.
// The GIL is let go while a call works, so that threads run side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "anaglyph.h"
#include "keyword_options.h"

namespace py = pybind11;

namespace {

// A call's own context, its warnings kept for Python to hear once the
// call is over (and the GIL is held again).
struct call_state {
  // One context for each call, so that calls running side by side with the GIL released share
  // neither a message nor a list of warnings.
  anaglyph_context* ctx = anaglyph_context_new();
  std::vector<std::string> warnings;
  call_state() {
    if (ctx == nullptr) throw std::bad_alloc();
    // The library is given this object's own address, so a call_state must stay where it was made;
    // the deleted copies below keep that so.
    anaglyph_set_warning_handler(ctx, keep_warning, this);
  }
  call_state(const call_state&) = delete;
  call_state& operator=(const call_state&) = delete;
  ~call_state() { anaglyph_context_free(ctx); }
  // May run while the GIL is released, so it touches only the C++ vector and no Python object.
  static void keep_warning(void* user, const char* line) {
    static_cast<call_state*>(user)->warnings.emplace_back(line);
  }
  // Warns, then raises where the call failed.
  void finish(anaglyph_status status) {
    for (const std::string& line : warnings) PyErr_WarnEx(PyExc_UserWarning, line.c_str(), 1);
    // The message belongs to ctx: throw_error copies it into a Python string before the exception
    // unwinds this object and frees the context.
    if (status != ANAGLYPH_OK) throw_error(status, anaglyph_message(ctx));
  }
};

// An array as a picture: H x W (grey) or H x W x 3, uint8 or uint16, kept
// alive and contiguous in holder while the call reads it.
anaglyph_picture picture_of(const py::handle& value, py::array* holder, const char* which) {
  if (!py::isinstance<py::array>(value))
    throw py::type_error(std::string(which) + " must be a numpy array or a file name");
  // An array that is already C-contiguous is used as it is; another, such as a transposed or
  // cropped view, is copied.
  py::array array = py::array::ensure(value, py::array::c_style);
  // is() compares identity with numpy's own native dtype objects, so a uint16 array in the other
  // byte order is refused rather than read wrongly.
  const bool eight = array.dtype().is(py::dtype::of<uint8_t>());
  const bool sixteen = array.dtype().is(py::dtype::of<uint16_t>());
  if (!eight && !sixteen)
    throw py::type_error(std::string(which) + " must be uint8 or uint16, not " +
                         std::string(py::str(array.dtype())));
  if (!(array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) == 3)))
    throw py::value_error(std::string(which) + " must be H x W (grey) or H x W x 3 (RGB)");
  *holder = array;
  anaglyph_picture p{};
  // The cast may cut a size down, so it is compared with the original below: a width of 4294967297
  // becomes 1, no longer matches, and raises.
  p.height = static_cast<int>(array.shape(0));
  p.width = static_cast<int>(array.shape(1));
  if (array.shape(0) != p.height || array.shape(1) != p.width)
    throw py::value_error(std::string(which) + " is larger than a picture can be");
  p.channels = array.ndim() == 3 ? 3 : 1;
  // The maximum follows the dtype and not the contents: 10-bit samples held in uint16 still count
  // against 65535.
  p.maxval = eight ? 255 : 65535;
  // Bytes from row to row, not samples: 1920 RGB pixels take 5760 in uint8 and 11520 in uint16.
  p.stride = static_cast<size_t>(array.strides(0));
  // The pixels field is not const because the same struct also carries results out. data() is used
  // since mutable_data() would refuse a read-only array.
  p.pixels = const_cast<void*>(array.data());
  return p;
}

// The picture made, as an array that owns its pixels.
py::array array_of(anaglyph_picture made) {
  // The capsule takes the pixels over before the arrays are built, and frees them when the last
  // array or view holding it goes. Given as the base, it also keeps numpy from copying them.
  py::capsule owner(made.pixels, [](void* pixels) { std::free(pixels); });
  const std::vector<py::ssize_t> shape = {made.height, made.width, 3};
  if (made.maxval > 255) {
    // Bytes per row, pixel and sample. The row's step is the library's own, so rows with padding
    // at their ends need no copy.
    const std::vector<py::ssize_t> strides = {static_cast<py::ssize_t>(made.stride), 6, 2};
    return py::array(py::dtype::of<uint16_t>(), shape, strides, made.pixels, owner);
  }
  const std::vector<py::ssize_t> strides = {static_cast<py::ssize_t>(made.stride), 3, 1};
  return py::array(py::dtype::of<uint8_t>(), shape, strides, made.pixels, owner);
}

bool is_name(const py::handle& value) {
  return py::isinstance<py::str>(value) || py::hasattr(value, "__fspath__");
}

std::string name_of(const py::handle& value) {
  // os.fspath raises TypeError for what is neither a string nor a path, which is how make_files
  // refuses an array.
  return py::str(py::module_::import("os").attr("fspath")(value));
}

py::dict measurement_dict(const anaglyph_measurement& m) { return parse_measure_line(m.line); }

// The options and both arrays are locals of this function because the library gets bare pointers
// into them, which must hold until anaglyph_make returns.
py::array make(const py::object& left, const py::object& right, const py::kwargs& keywords) {
  keyword_options options(keywords);
  py::array left_array, right_array;
  const anaglyph_picture l = picture_of(left, &left_array, "left");
  anaglyph_picture r{};
  if (!right.is_none()) r = picture_of(right, &right_array, "right");
  call_state call;
  anaglyph_picture made{};
  anaglyph_status status;
  {
    // The GIL is taken back at the closing brace, before finish and array_of touch Python. Within
    // the block, is_none() only compares pointers, so it needs no GIL.
    py::gil_scoped_release working;
    status = anaglyph_make(call.ctx, &l, right.is_none() ? nullptr : &r, options.get(), &made);
  }
  // Raises on failure, so array_of sees only a picture that was made.
  call.finish(status);
  return array_of(made);
}

void make_files(const py::object& left, const py::object& right, const py::object& out,
                const py::kwargs& keywords) {
  keyword_options options(keywords);
  const std::string l = name_of(left), o = name_of(out);
  const std::string r = right.is_none() ? "" : name_of(right);
  call_state call;
  anaglyph_status status;
  {
    py::gil_scoped_release working;
    // The null pointer, not what r holds, tells the library that there is no second file.
    status = anaglyph_make_files(call.ctx, l.c_str(), right.is_none() ? nullptr : r.c_str(),
                                 o.c_str(), options.get());
  }
  call.finish(status);
}

py::dict measure(const py::object& left, const py::object& right, const py::kwargs& keywords) {
  keyword_options options(keywords);
  call_state call;
  anaglyph_measurement m{};
  anaglyph_status status;
  // The left value decides for both: a name beside an array raises TypeError from name_of or
  // picture_of, whichever meets the wrong one.
  if (is_name(left)) {
    const std::string l = name_of(left);
    const std::string r = right.is_none() ? "" : name_of(right);
    py::gil_scoped_release working;
    status = anaglyph_measure_files(call.ctx, l.c_str(), right.is_none() ? nullptr : r.c_str(),
                                    options.get(), &m);
  } else {
    py::array left_array, right_array;
    const anaglyph_picture lp = picture_of(left, &left_array, "left");
    anaglyph_picture rp{};
    if (!right.is_none()) rp = picture_of(right, &right_array, "right");
    // Declared last and so destroyed first: the GIL is held again before the arrays above drop
    // their references.
    py::gil_scoped_release working;
    status = anaglyph_measure(call.ctx, &lp, right.is_none() ? nullptr : &rp, options.get(), &m);
  }
  call.finish(status);
  return measurement_dict(m);
}

}  // namespace

PYBIND11_MODULE(anaglyph, module) {
  module.doc() =
      "Anaglyphs of stereo pairs, as the anaglyph command makes them: make() on numpy arrays, "
      "make_files() on files, measure() on either; options are the command's, as keywords "
      "(method='dubois', swap=True, align=True, offset=20, ...).";
  module.attr("__version__") = anaglyph_version();
  // throw_error finds the class by importing "anaglyph" and reading its Error, so the module's
  // name and this attribute must agree with it.
  define_error(module);
  module.def("make", &make, py::arg("left"), py::arg("right") = py::none(),
             "The anaglyph of two arrays (H x W or H x W x 3, uint8 or uint16; right None: left "
             "holds both, as layout= says), as the array the command would write.");
  module.def("make_files", &make_files, py::arg("left"), py::arg("right"), py::arg("out"),
             "The anaglyph of two files (right None: one file holding both) written to out, as "
             "anaglyph LEFT RIGHT -o OUT writes it.");
  module.def("measure", &measure, py::arg("left"), py::arg("right") = py::none(),
             "What --measure prints for two arrays or files, as a dict.");
}
