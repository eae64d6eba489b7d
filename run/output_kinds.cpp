// The output formats by their files' names.
#include <cstring>

#include "run_options.h"

const char* const output_extensions_allowed =
    "a file name ending in .jpg, .jpeg, .png, .ppm or .pnm";

pm_status output_kind_by_extension(pm_context* ctx, const char* path, output_kind* kind) {
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  char extension[8] = "";
  if (dot != nullptr && (slash == nullptr || dot > slash) && std::strlen(dot) < sizeof extension) {
    size_t i = 0;
    for (; dot[i] != '\0'; ++i)
      extension[i] =
          static_cast<char>(dot[i] >= 'A' && dot[i] <= 'Z' ? dot[i] - 'A' + 'a' : dot[i]);
    extension[i] = '\0';
  }
  if (std::strcmp(extension, ".png") == 0) {
    *kind = output_kind::png;
  } else if (std::strcmp(extension, ".jpg") == 0 || std::strcmp(extension, ".jpeg") == 0) {
    *kind = output_kind::jpeg;
  } else if (std::strcmp(extension, ".ppm") == 0 || std::strcmp(extension, ".pnm") == 0) {
    *kind = output_kind::ppm;
  } else {
    return pm_fail(ctx, pm_misuse, "cannot write %s: unknown extension (allowed: %s)", path,
                   output_extensions_allowed);
  }
  return pm_ok;
}

const char* output_extension(output_kind kind) {
  return kind == output_kind::png ? ".png" : kind == output_kind::jpeg ? ".jpg" : ".ppm";
}
