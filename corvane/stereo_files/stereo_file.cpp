// Files that hold both views of a stereo pair, known by their content: an
// MPO (its MP index names the views by their kind), a LIF (its trailer's
// region and the description in it) and a HEIF (its stereo pair group, or
// two top-level images of one size). Each view is opened as a stream of its
// own on the file.
#include <sys/stat.h>

#include "corvane.h"
#include "files/spool.h"
#include "files/stream.h"
#include "heif/heif.h"
#include "mpo_and_exif/mp_index.h"
#include "stereo_files/jpeg_walk.h"
#include "stereo_files/lif_region.h"

namespace {

enum class stereo_kind { none, mpo, lif, heif };

// Only what can be read again is looked into: a regular file or a spool.
bool readable_again(const char* name) {
  struct stat info;
  return spool_find(name) != nullptr || (::stat(name, &info) == 0 && S_ISREG(info.st_mode));
}

bool starts_as_jpeg(pm_stream* s) {
  stream_seek(s, 0);
  return stream_fill(s, 2) >= 2 && s->buffer[s->begin] == 0xff && s->buffer[s->begin + 1] == 0xd8;
}

// A file with a LIF trailer is a LIF, even where its region is damaged:
// opening it says what is wrong. A stereo file is read at several places
// (its trailer, its index, each view), so an input that is not a regular
// file but starts as a JPEG or a HEIF is spooled whole first.
stereo_kind kind_of(const char* name) {
  if (!readable_again(name)) return stereo_kind::none;
  pm_stream* s = pm_openr(name);
  if (!s->seekable) {
    const bool may_be_stereo =
        starts_as_heif(s) ||
        (stream_fill(s, 2) >= 2 && s->buffer[s->begin] == 0xff && s->buffer[s->begin + 1] == 0xd8);
    pm_close(s);
    if (!may_be_stereo) return stereo_kind::none;
    pm_spoolinput(name, pm_spool_whole);
    s = pm_openr(name);
  }
  stereo_kind kind = stereo_kind::none;
  if (!s->seekable) {
  } else if (starts_as_heif(s)) {
    heif_pair pair;
    char why[pm_report_bytes];
    // A stereo group that does not serve is said so when the file is opened.
    if (heif_stereo_pair(s, &pair, why, sizeof why) || pair.grouped) kind = stereo_kind::heif;
  } else if (starts_as_jpeg(s)) {
    const mp_index mp = read_mp_index(s);
    if (mp.found && !mp.damaged && mp.views == 2)
      kind = stereo_kind::mpo;
    else if (read_lif(s).present)
      kind = stereo_kind::lif;
  }
  pm_close(s);
  return kind;
}

// The views of a LIF, or the one line that says why there are none.
[[noreturn]] void fail_lif(const pm_stream* s, const lif_contents& lif) {
  if (s->failed) stream_raise(s);
  if (!lif.fault.empty()) pm_errorf("%s: %s", s->name, lif.fault.c_str());
  pm_errorf(
      "%s is one picture and its depth map (a LIF of one view), not a stereo pair: give the "
      "right view as a second file",
      s->name);
}

// Not a stereo file, though --layout=mpo says it is: what it holds instead.
[[noreturn]] void fail_no_pair(pm_stream* s) {
  if (!starts_as_jpeg(s)) {
    if (s->failed) stream_raise(s);
    pm_errorf(
        "%s: not a stereo file (an MPO, LIF or HEIF file holding both views): give the views as "
        "two files, or their layout",
        s->name);
  }
  const stacked_jpegs stacked = count_stacked_jpegs(s);
  if (s->failed) stream_raise(s);
  if (stacked.pictures > 1)
    pm_errorf(
        "%s: %d JPEGs one after another, with no MP index or LIF trailer to say which are the "
        "views: give the views as two files",
        s->name, stacked.pictures);
  pm_errorf("%s: a JPEG without an MP index, so not an MPO file: give the views as two files",
            s->name);
}

}  // namespace

bool pm_isstereofile(const char* name) { return kind_of(name) != stereo_kind::none; }

bool pm_stereofileoffset(const char* name, double* share_of_width) {
  if (kind_of(name) != stereo_kind::heif) return false;
  pm_stream* s = pm_openr(name);
  heif_pair pair;
  char why[pm_report_bytes];
  const bool stated = heif_stereo_pair(s, &pair, why, sizeof why) && pair.has_offset;
  pm_close(s);
  if (stated) *share_of_width = pair.offset_share;
  return stated;
}

pm_stream* pm_openstereoview(const char* name, int index) {
  if (index < 0 || index > 1) pm_errorf("%s: there is no view %d", name, index);
  pm_stream* s = pm_openr(name);
  if (!s->seekable)
    pm_errorf("%s: a stereo file is read at two places at once: give a regular file", s->name);
  if (starts_as_heif(s)) {
    heif_pair pair;
    char why[pm_report_bytes];
    if (!heif_stereo_pair(s, &pair, why, sizeof why)) pm_errorf("%s: %s", s->name, why);
    stream_seek(s, 0);
    s->container_item = pair.items[index];
    return s;
  }
  if (starts_as_jpeg(s)) {
    const mp_index mp = read_mp_index(s);
    if (mp.found) {
      pm_close(s);
      return pm_openmpoimage(name, index);
    }
    const lif_contents lif = read_lif(s);
    if (lif.present) {
      if (!lif.fault.empty() || lif.views != 2) fail_lif(s, lif);
      const lif_bytes& view = index == 0 ? lif.left.picture : lif.right.picture;
      // The view's own bytes, and no more.
      stream_select(s, view.offset, view.offset + view.length);
      return s;
    }
  }
  fail_no_pair(s);
}
