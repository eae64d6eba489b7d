/*
 * Works out from the options alone which files a run reads and which it writes, then refuses the
 * run if the two lists clash, or if two outputs do. The check is of use only before the first
 * output is opened.
 */
#include "output_plan.h"

#include <cstring>

#include "corvane.h"
#include "file_clash.h"
#include "output_names.h"

std::vector<std::string> files_read(const run_options& options) {
  std::vector<std::string> read(options.all_operands.begin(), options.all_operands.end());
  // Unset inputs are null, and a std::string must not be built from a null pointer.
  for (const char* input : options.inputs)
    if (input != nullptr) read.emplace_back(input);
  if (options.matrix_path != nullptr) read.emplace_back(options.matrix_path);
  // crt and lcd name built-in data, not files; the test must agree with the names display_for
  // takes.
  if (options.display != nullptr && std::strcmp(options.display, "crt") != 0 &&
      std::strcmp(options.display, "lcd") != 0)
    read.emplace_back(options.display);
  if (options.evaluate_path != nullptr) read.emplace_back(options.evaluate_path);
  return read;
}

std::vector<std::string> files_written(const run_options& options) {
  std::vector<std::string> written;
  // With --measure or --evaluate the output path receives the measurement or the score, one file
  // under its own name, even where the layout is separate.
  const bool pictures_of_views = options.out_layout == output_layout::separate &&
                                 !options.measure && options.evaluate_path == nullptr;
  if (options.output_path != nullptr) {
    if (pictures_of_views) {
      written.push_back(view_file_name(options.output_path, "_L"));
      written.push_back(view_file_name(options.output_path, "_R"));
    } else {
      written.emplace_back(options.output_path);
    }
  }
  if (options.measure_picture != nullptr) written.emplace_back(options.measure_picture);
  if (options.evaluate_map != nullptr) written.emplace_back(options.evaluate_map);
  return written;
}

pm_status refuse_clashing_outputs(pm_context* ctx, const run_options& options) {
  const std::vector<std::string> read = files_read(options);
  const std::vector<std::string> written = files_written(options);
  const file_clash clash = find_clash(read, written);
  if (clash.found)
    return pm_fail(ctx, pm_misuse, "%s", clash_message(clash, read, written).c_str());
  return pm_ok;
}
