// Files that hold both views of a stereo pair, known by their content: an
// MPO (its MP index names the views by their kind), a LIF (its trailer's
// region and the description in it) and a HEIF (its stereo pair group, or
// two top-level images of one size). Each view is opened as a stream of its
// own on the file.
#include <sys/stat.h>

#include "context/report_text.h"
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
bool readable_again(const pm_context* ctx, const char* name) {
  struct stat info;
  return spool_find(ctx, name) != nullptr || (::stat(name, &info) == 0 && S_ISREG(info.st_mode));
}

bool starts_as_jpeg(pm_stream* s) {
  stream_seek(s, 0);
  return stream_fill(s, 2) >= 2 && s->buffer[s->begin] == 0xff && s->buffer[s->begin + 1] == 0xd8;
}

// A stream on name for a look inside, nullptr where there is none to take
// (the failure is forgotten: a look that finds nothing says nothing).
pm_stream* open_for_a_look(pm_context* ctx, const char* name) {
  if (!readable_again(ctx, name)) return nullptr;
  pm_stream* s = nullptr;
  const pm_status status = ctx->failure_status;
  if (pm_openread(ctx, name, &s) != pm_ok) {
    if (status == pm_ok) pm_clearfailure(ctx);
    return nullptr;
  }
  if (s->seekable) return s;
  // A stereo file is read at several places (its trailer, its index, each
  // view): an input that is not a regular file but starts as a JPEG or a
  // HEIF is spooled whole first.
  const bool may_be_stereo =
      starts_as_heif(s) ||
      (stream_fill(s, 2) >= 2 && s->buffer[s->begin] == 0xff && s->buffer[s->begin + 1] == 0xd8);
  pm_closestream(s);
  if (!may_be_stereo || pm_spoolinput(ctx, name, pm_spool_whole) != pm_ok ||
      pm_openread(ctx, name, &s) != pm_ok || !s->seekable) {
    if (s != nullptr) pm_closestream(s);
    if (status == pm_ok) pm_clearfailure(ctx);
    return nullptr;
  }
  return s;
}

// A file with a LIF trailer is a LIF, and one with a stereo group a HEIF
// pair, even where they are damaged: opening them says what is wrong.
stereo_kind kind_of(pm_context* ctx, const char* name) {
  pm_stream* s = open_for_a_look(ctx, name);
  if (s == nullptr) return stereo_kind::none;
  stereo_kind kind = stereo_kind::none;
  if (starts_as_heif(s)) {
    heif_pair pair;
    char why[pm_report_bytes];
    if (heif_stereo_pair(s, &pair, why, sizeof why) || pair.grouped) kind = stereo_kind::heif;
  } else if (starts_as_jpeg(s)) {
    const mp_index mp = read_mp_index(s);
    if (mp.found && !mp.damaged && mp.views == 2)
      kind = stereo_kind::mpo;
    else if (read_lif(s).present)
      kind = stereo_kind::lif;
  }
  pm_closestream(s);
  return kind;
}

// A LIF's failure: its region's fault, or one view and its depth.
pm_status fail_lif(const pm_stream* s, const lif_contents& lif) {
  if (s->failed) return stream_status(s);
  if (!lif.fault.empty())
    return pm_fail(s->context, pm_bad_input, "%s: %s", s->name, lif.fault.c_str());
  return pm_fail(s->context, pm_bad_input,
                 "%s is one picture and its depth map (a LIF of one view), not a stereo pair: give "
                 "the right view as a second file",
                 s->name);
}

// Not a stereo file, though the caller asks for its views: what it holds.
pm_status fail_no_pair(pm_stream* s) {
  pm_context* ctx = s->context;
  if (!starts_as_jpeg(s)) {
    if (s->failed) return stream_status(s);
    return pm_fail(ctx, pm_bad_input,
                   "%s: not a stereo file (an MPO, LIF or HEIF file holding both views): give the "
                   "views as two files, or their layout",
                   s->name);
  }
  const stacked_jpegs stacked = count_stacked_jpegs(s);
  if (s->failed) return stream_status(s);
  if (stacked.pictures > 1)
    return pm_fail(ctx, pm_bad_input,
                   "%s: %d JPEGs one after another, with no MP index or LIF trailer to say which "
                   "are the views: give the views as two files",
                   s->name, stacked.pictures);
  return pm_fail(ctx, pm_bad_input,
                 "%s: a JPEG without an MP index, so not an MPO file: give the views as two files",
                 s->name);
}

// Positions a stream on the file at view index.
pm_status open_view(pm_stream* s, int index) {
  if (starts_as_heif(s)) {
    heif_pair pair;
    char why[pm_report_bytes];
    if (!heif_stereo_pair(s, &pair, why, sizeof why))
      return pm_fail(s->context, pm_bad_input, "%s: %s", s->name, why);
    stream_seek(s, 0);
    s->container_item = pair.items[index];
    return pm_ok;
  }
  if (starts_as_jpeg(s)) {
    if (read_mp_index(s).found) return open_mpo_view(s, index);
    const lif_contents lif = read_lif(s);
    if (lif.present) {
      // A LIF of one view: the view (its depth map is pm_opendepthmap's).
      if (lif.fault.empty() && lif.views == 1 && lif.left.has_depth && index == 0) {
        stream_select(s, lif.left.picture.offset,
                      lif.left.picture.offset + lif.left.picture.length);
        return pm_ok;
      }
      if (!lif.fault.empty() || lif.views != 2) return fail_lif(s, lif);
      const lif_bytes& view = index == 0 ? lif.left.picture : lif.right.picture;
      // The view's own bytes, and no more.
      stream_select(s, view.offset, view.offset + view.length);
      return pm_ok;
    }
  }
  return fail_no_pair(s);
}

}  // namespace

bool pm_isstereofile(pm_context* ctx, const char* name) {
  return kind_of(ctx, name) != stereo_kind::none;
}

pm_status pm_opendepthmap(pm_context* ctx, const char* name, pm_stream** stream) {
  *stream = nullptr;
  pm_stream* s = nullptr;
  if (const pm_status opened = pm_openread(ctx, name, &s); opened != pm_ok) return opened;
  const lif_contents lif = s->seekable ? read_lif(s) : lif_contents{};
  if (!lif.present || !lif.fault.empty() || lif.views != 1 || !lif.left.has_depth) {
    pm_abandonstream(s);
    return pm_fail(ctx, pm_bad_input, "%s: holds no depth map of one view", name);
  }
  stream_select(s, lif.left.depth.offset, lif.left.depth.offset + lif.left.depth.length);
  *stream = s;
  return pm_ok;
}

bool pm_isdepthfile(pm_context* ctx, const char* name) {
  if (kind_of(ctx, name) != stereo_kind::lif) return false;
  pm_stream* s = open_for_a_look(ctx, name);
  if (s == nullptr) return false;
  const lif_contents lif = read_lif(s);
  pm_closestream(s);
  return lif.fault.empty() && lif.views == 1 && lif.left.has_depth;
}

bool pm_stereofileoffset(pm_context* ctx, const char* name, double* share_of_width) {
  if (kind_of(ctx, name) != stereo_kind::heif) return false;
  pm_stream* s = open_for_a_look(ctx, name);
  if (s == nullptr) return false;
  heif_pair pair;
  char why[pm_report_bytes];
  const bool stated = heif_stereo_pair(s, &pair, why, sizeof why) && pair.has_offset;
  pm_closestream(s);
  if (stated) *share_of_width = pair.offset_share;
  return stated;
}

pm_status pm_openstereoview(pm_context* ctx, const char* name, int index, pm_stream** stream) {
  *stream = nullptr;
  if (index < 0 || index > 1)
    return pm_fail(ctx, pm_misuse, "%s: there is no view %d", name, index);
  pm_stream* s = nullptr;
  if (const pm_status opened = pm_openread(ctx, name, &s); opened != pm_ok) return opened;
  if (!s->seekable) {
    pm_closestream(s);
    return pm_fail(ctx, pm_bad_input,
                   "%s: a stereo file is read at two places at once: give a regular file", name);
  }
  const pm_status status = open_view(s, index);
  if (status != pm_ok) {
    pm_abandonstream(s);
    return status;
  }
  *stream = s;
  return pm_ok;
}
