// The output formats by their files' names.
#include <cstring>

#include "run_options.h"

const char* const output_extensions_allowed =
    "a file name ending in .jpg, .jpeg, .png, .ppm or .pnm";

namespace {

// The format a name's extension says, or false.
bool kind_of_extension(const char* path, output_kind* kind) {
  // A dot counts only after the last slash: "out.d/pic" has no extension, though its directory has
  // a dot.
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  char extension[8] = "";
  // The buffer takes seven characters with the dot, and the closing zero; a longer extension is
  // not copied and matches no entry below.
  if (dot != nullptr && (slash == nullptr || dot > slash) && std::strlen(dot) < sizeof extension) {
    size_t i = 0;
    // Only A to Z are lowered, whatever the locale, so ".JPG" and ".jpg" are one.
    for (; dot[i] != '\0'; ++i)
      extension[i] =
          static_cast<char>(dot[i] >= 'A' && dot[i] <= 'Z' ? dot[i] - 'A' + 'a' : dot[i]);
    extension[i] = '\0';
  }
  constexpr struct {
    const char* extension;
    output_kind kind;
  } kinds[] = {{".png", output_kind::png},   {".jpg", output_kind::jpeg},
               {".jpeg", output_kind::jpeg}, {".ppm", output_kind::ppm},
               {".pnm", output_kind::ppm},   {".gif", output_kind::gif},
               {".webp", output_kind::webp}};
  for (const auto& k : kinds)
    if (std::strcmp(extension, k.extension) == 0) {
      *kind = k.kind;
      return true;
    }
  // *kind is left untouched here, so callers may read it only after true.
  return false;
}

pm_status unknown_extension(pm_context* ctx, const char* path) {
  return pm_fail(ctx, pm_misuse, "cannot write %s: unknown extension (allowed: %s)", path,
                 output_extensions_allowed);
}

}  // namespace

// GIF and WebP are known to the table but refused here, with the same report as an unknown
// extension. The order of the tests matters: *kind is read only once the lookup has set it.
pm_status output_kind_by_extension(pm_context* ctx, const char* path, output_kind* kind) {
  if (!kind_of_extension(path, kind) || *kind == output_kind::gif || *kind == output_kind::webp)
    return unknown_extension(ctx, path);
  return pm_ok;
}

// Takes every kind in the table, GIF and WebP included.
pm_status written_kind_by_extension(pm_context* ctx, const char* path, output_kind* kind) {
  if (!kind_of_extension(path, kind)) return unknown_extension(ctx, path);
  return pm_ok;
}

const char* output_extension(output_kind kind) {
  switch (kind) {
    case output_kind::png:
      return ".png";
    case output_kind::jpeg:
      return ".jpg";
    case output_kind::gif:
      return ".gif";
    case output_kind::webp:
      return ".webp";
    // PPM comes here, so a kind read from ".pnm" gives ".ppm" back, as one read from ".jpeg" gives
    // ".jpg".
    default:
      return ".ppm";
  }
}
