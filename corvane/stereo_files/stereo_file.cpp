// Files that hold both views of a stereo pair, known by their content: an
// MPO (its MP index names the views), a LIF (Leia's pieces, read as they are
// laid out) and a HEIF (its stereo pair group, or two top-level images of
// one size). Each view is opened as a stream of its own on the file.
#include <sys/stat.h>

#include "corvane.h"
#include "files/spool.h"
#include "files/stream.h"
#include "heif/heif.h"
#include "stereo_files/lif_index.h"

namespace {

enum class stereo_kind { none, mpo, lif, heif };

// Only what can be read again is looked into: a regular file or a spool.
bool readable_again(const char* name) {
  struct stat info;
  return spool_find(name) != nullptr || (::stat(name, &info) == 0 && S_ISREG(info.st_mode));
}

stereo_kind kind_of(const char* name) {
  if (!readable_again(name)) return stereo_kind::none;
  if (pm_ismpofile(name)) return stereo_kind::mpo;
  pm_stream* s = pm_openr(name);
  stereo_kind kind = stereo_kind::none;
  if (starts_as_heif(s)) {
    uint32_t items[2];
    char why[160];
    if (heif_stereo_items(s, items, why, sizeof why)) kind = stereo_kind::heif;
  } else if (s->seekable) {
    const stacked_pictures p = read_stacked_pictures(s);
    if (p.starts_as_jpeg && p.leia) kind = stereo_kind::lif;
  }
  pm_close(s);
  return kind;
}

}  // namespace

bool pm_isstereofile(const char* name) { return kind_of(name) != stereo_kind::none; }

pm_stream* pm_openstereoview(const char* name, int index) {
  if (index < 0 || index > 1) pm_errorf("%s: there is no view %d", name, index);
  if (pm_ismpofile(name)) return pm_openmpoimage(name, index);
  pm_stream* s = pm_openr(name);
  if (!s->seekable)
    pm_errorf("%s: a stereo file is read at two places at once: give a regular file", s->name);
  if (starts_as_heif(s)) {
    uint32_t items[2];
    char why[160];
    if (!heif_stereo_items(s, items, why, sizeof why)) pm_errorf("%s: %s", s->name, why);
    stream_seek(s, 0);
    s->container_item = items[index];
    return s;
  }
  const stacked_pictures p = read_stacked_pictures(s);
  if (!p.starts_as_jpeg) {
    if (s->failed) stream_raise(s);
    pm_errorf(
        "%s: not a stereo file (an MPO, LIF or HEIF file holding both views): give the views as "
        "two files, or their layout",
        s->name);
  }
  if (!p.leia) {
    if (p.pictures > 1)
      pm_errorf(
          "%s: %d JPEGs one after another, with no MP index or Leia trailer to say which are the "
          "views: give the views as two files",
          s->name, p.pictures);
    pm_errorf("%s: a JPEG without an MP index, so not an MPO file: give the views as two files",
              s->name);
  }
  if (!p.have_right) {
    if (p.cut_short)
      pm_errorf("%s: a LIF file cut short: its right view ends before its end marker", s->name);
    pm_errorf("%s: a LIF file without a right view in colour of the left view's shape", s->name);
  }
  stream_seek(s, index == 0 ? p.left.start : p.right.start);
  return s;
}
