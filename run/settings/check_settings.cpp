// What the settings say together: combinations that cannot be, and what
// follows from them (the output format of -o's name, a film by its name).
#include <cstring>

#include "film.h"
#include "run_settings.h"
#include "status.h"

namespace {

// Indexing by id holds because table_follows_ids is asserted where the table is defined.
const char* name_of(setting_id id) { return setting_table[static_cast<size_t>(id)].name; }

// --output-layout writes the views themselves: what makes an anaglyph has
// no place with it, and each layout has its files.
pm_status check_output_layout(pm_context* ctx, run_options* o, const settings_given& given) {
  // The anaglyph layout has nothing to check here; past this line the run writes the pair's own
  // views.
  if (o->out_layout == output_layout::anaglyph) return pm_ok;
  const char* layout = given[setting_id::output_layout];
  // One name is enough for the report: check_printed has already refused --evaluate and --measure
  // together.
  if (o->measure || o->evaluate_path != nullptr)
    return pm_fail(ctx, pm_misuse,
                   "--output-layout=%s writes a picture of the pair: --%s writes none", layout,
                   o->measure ? "measure" : "evaluate");
  // Tested through given and not through the options, because a method or glasses left at its
  // default is no conflict. The test is against nullptr, as --swap is given with an empty value.
  for (const setting_id id : {setting_id::method, setting_id::glasses, setting_id::matrix,
                              setting_id::display, setting_id::swap})
    if (given[id] != nullptr)
      return pm_fail(ctx, pm_misuse,
                     "--output-layout=%s writes the pair itself, not an anaglyph: --%s is for "
                     "anaglyphs",
                     layout, name_of(id));
  // Two files need a name to be built from, and standard output has none. A batch is let through
  // without -o.
  if (o->out_layout == output_layout::separate && o->output_path == nullptr && !o->batch)
    return pm_fail(ctx, pm_misuse,
                   "--output-layout=separate writes two files: give -o NAME.png for NAME_L.png "
                   "and NAME_R.png");
  if (o->out_layout == output_layout::mpo) {
    if (o->frames)
      return pm_fail(ctx, pm_misuse,
                     "an MPO holds one pair: write the frames of --frames in another layout");
    // Only a format that was named can clash, so the text given is looked at and not o->output,
    // which may just hold its default.
    const char* format = given[setting_id::output_format];
    if (format != nullptr && std::strcmp(format, "jpeg") != 0)
      return pm_fail(ctx, pm_misuse, "an MPO holds JPEGs: --output-format=%s cannot be one",
                     format);
    // Set here because check_picture_output skips the extension for an MPO; its later tests, such
    // as the one for --quality, then see JPEG.
    o->output = output_kind::jpeg;
  }
  if (o->out_layout == output_layout::wiggle && o->frames)
    return pm_fail(ctx, pm_misuse,
                   "a wiggle picture shows one pair: write the frames of --frames in another "
                   "layout");
  return pm_ok;
}

bool animated(output_kind kind) { return kind == output_kind::gif || kind == output_kind::webp; }

// A wiggle picture is a GIF or a WebP (a GIF where nothing says which),
// and those formats hold nothing else.
pm_status check_wiggle_format(pm_context* ctx, run_options* o, const settings_given& given) {
  // For the report alone: by now -o - has become nullptr too, so both ways of asking for standard
  // output read the same.
  const char* shown = o->output_path != nullptr ? o->output_path : "standard output";
  if (o->out_layout != output_layout::wiggle) {
    // -o pair.gif without the wiggle layout ends here, as its extension has already made the kind
    // a GIF. With --measure or --evaluate the format is not used for a picture, so it passes.
    if (animated(o->output) && !o->measure && o->evaluate_path == nullptr)
      return pm_fail(ctx, pm_misuse,
                     "cannot write %s: a %s here is a wiggle picture of the pair: give "
                     "--output-layout=wiggle",
                     shown, o->output == output_kind::gif ? "GIF" : "WebP");
    return pm_ok;
  }
  if (animated(o->output)) return pm_ok;
  // Nothing named a format, neither a file nor --output-format, so the choice is free and falls on
  // GIF. With -o pair.png and the wiggle layout the kind is PNG and the report below is reached.
  if (o->output_path == nullptr && given[setting_id::output_format] == nullptr) {
    o->output = output_kind::gif;
    return pm_ok;
  }
  return pm_fail(ctx, pm_misuse,
                 "--output-layout=wiggle writes an animation: give -o NAME.gif or NAME.webp "
                 "(or --output-format=gif or webp)");
}

// What is printed instead of a picture goes with nothing else printed.
pm_status check_printed(pm_context* ctx, const run_options& o) {
  // This runs before the checks that choose one of the two for their reports.
  if (o.evaluate_path != nullptr && o.measure)
    return pm_fail(
        ctx, pm_misuse,
        "options --evaluate and --measure cannot be given together: each prints its own line");
  if (o.evaluate_path != nullptr && o.frames)
    return pm_fail(ctx, pm_misuse,
                   "--evaluate scores one picture: give the frame to score, without --frames");
  if (o.evaluate_map != nullptr && o.evaluate_path == nullptr)
    return pm_fail(ctx, pm_misuse,
                   "--evaluate-map draws the scores of --evaluate=ANAGLYPH: give the anaglyph too");
  return pm_ok;
}

// A film by its name's extension: the run writes its frames to an encoder.
pm_status check_film_output(pm_context* ctx, run_options* o, const settings_given& given) {
  // Refused before the film branch below could take the same name and turn on film_out.
  if (o->crosstalk_chart && o->output_path != nullptr && names_a_film(o->output_path))
    return pm_fail(
        ctx, pm_misuse,
        "--crosstalk-chart writes one picture: give -o chart.png (or .jpg, .ppm), not %s",
        o->output_path);
  // With --measure or --evaluate a film's name does not start an encoder, so film_out stays as it
  // was.
  if (o->output_path != nullptr && names_a_film(o->output_path) && !o->measure &&
      o->evaluate_path == nullptr) {
    if (o->out_layout == output_layout::mpo || o->out_layout == output_layout::separate ||
        o->out_layout == output_layout::wiggle)
      return pm_fail(ctx, pm_misuse,
                     "a film holds one picture a frame: --output-layout=%s cannot be one",
                     given[setting_id::output_layout]);
    if (o->batch) return pm_fail(ctx, pm_misuse, "--batch writes pictures: give one film with -o");
    // Must be settled before the tests of --depth-scale and --start-frame below, and before
    // check_picture_output, which does not look up a picture format for a film.
    o->film_out = true;
  } else if (o->film_settings_given) {
    return pm_fail(ctx, pm_misuse,
                   "--codec, --crf and --pix-fmt are for a film: give -o FILM.mkv (or .mp4, .mov)");
  }
  // True for both ways to bring a depth map: a file of its own, or the half of a picture beside
  // the view.
  const bool depth_given = o->depth_path != nullptr || o->layout == pair_layout::sbs_depth;
  if (depth_given && (o->align || o->measure || o->match_colors || o->float_window))
    return pm_fail(ctx, pm_misuse,
                   "--depth makes the right view from the left and its depth: there is no pair to "
                   "measure (--align, --measure, --match-colors, --float-window)");
  // two_files stands for no other layout chosen. This has to be asked before the layout is changed
  // to depth further down.
  if (o->depth_path != nullptr && o->layout != pair_layout::two_files)
    return pm_fail(ctx, pm_misuse,
                   "--depth names the left view's depth map: give the left view alone, with no "
                   "--layout (--layout=sbs-depth is a picture with its depth beside it)");
  // A factor of 1 changes nothing, so --depth-scale=1 passes beside settings that 0.5 would be
  // refused with.
  if (o->depth_scale != 1) {
    if (depth_given)
      return pm_fail(ctx, pm_misuse,
                     "--depth-scale changes the depth of a pair as shot: a picture and its depth "
                     "map takes --depth-range");
    if (o->frames || o->film_out)
      return pm_fail(ctx, pm_misuse,
                     "--depth-scale remakes one pair's right view: give a pair of pictures, not "
                     "%s",
                     o->frames ? "--frames" : "a film");
    if (o->measure || o->evaluate_path != nullptr)
      return pm_fail(ctx, pm_misuse, "--depth-scale remakes a picture: --%s writes none",
                     o->measure ? "measure" : "evaluate");
  }
  // From here the layout itself says that a map is used. The test above would refuse this value,
  // so the options go through these checks once.
  if (o->depth_path != nullptr) o->layout = pair_layout::depth;
  // Asked of given, because --depth-near=light leaves the same false as a setting never given.
  if (o->depth_path == nullptr && o->layout != pair_layout::sbs_depth &&
      (given[setting_id::depth_near] != nullptr || given[setting_id::depth_range] != nullptr))
    return pm_fail(ctx, pm_misuse,
                   "--depth-near and --depth-range are for --depth=FILE or --layout=sbs-depth");
  // Already a share of one, from apply_geometry. It is copied whether or not a depth map is used.
  o->synthesis.near_share = o->depth_budget;
  if (o->sync_audio && o->right_start_given)
    return pm_fail(ctx, pm_misuse,
                   "options --sync=audio and --right-start cannot be given together: each lines "
                   "the films up");
  // A part of a film may go to a film, to a measurement or to standard output. A file whose name
  // is not a film's is what remains, and is refused.
  if (o->film_part_given && !o->film_out && !o->measure && o->output_path != nullptr)
    return pm_fail(ctx, pm_misuse,
                   "--start-frame and --frame-count make a part of a film: give -o FILM.mkv, or "
                   "write PPM frames");
  return pm_ok;
}

// The picture's format: -o's extension, or --output-format; and the
// settings only some formats take.
pm_status check_picture_output(pm_context* ctx, run_options* o, const settings_given& given) {
  // A measurement or a score is text, whatever the file is called; an MPO
  // is JPEGs, whatever its extension says.
  if (o->output_path != nullptr && !o->measure && o->evaluate_path == nullptr &&
      o->out_layout != output_layout::mpo && !o->film_out) {
    // Starts as PPM and is replaced by what the extension says; a name that cannot be written
    // fails on the next line.
    output_kind kind = output_kind::ppm;
    RETURN_IF_FAILED(written_kind_by_extension(ctx, o->output_path, &kind));
    // Only a format that was really named can disagree: -o a.png with --output-format=jpeg fails,
    // while -o a.png alone simply sets PNG.
    if (given[setting_id::output_format] != nullptr && kind != o->output)
      return pm_fail(ctx, pm_misuse, "options --output=%s and --output-format=%s disagree",
                     o->output_path, given[setting_id::output_format]);
    o->output = kind;
  }
  // Comes after the extension has set the kind and before jpeg_out is worked out, since it may
  // itself turn the kind into GIF.
  RETURN_IF_FAILED(check_wiggle_format(ctx, o, given));
  // The kind can come from the name or from --output-format, so both ways of asking are caught
  // here.
  if ((o->output == output_kind::png || o->output == output_kind::jpeg) && o->frames)
    return pm_fail(ctx, pm_misuse, "a %s holds one picture: write the frames of --frames as PPM",
                   o->output == output_kind::png ? "PNG" : "JPEG");
  // A batch writes JPEG unless told otherwise.
  const bool jpeg_out = o->output == output_kind::jpeg || o->output == output_kind::webp ||
                        (o->batch && given[setting_id::output_format] == nullptr &&
                         o->out_layout != output_layout::wiggle);
  // Placed before the general test so that a wiggle gets its own advice. WebP counts in jpeg_out,
  // so the wiggle refused here is a GIF, one chosen by default included.
  if (given[setting_id::quality] != nullptr && !jpeg_out && o->out_layout == output_layout::wiggle)
    return pm_fail(ctx, pm_misuse,
                   "--quality is for JPEG and WebP: a GIF wiggle keeps its 256 colours: give -o "
                   "NAME.webp");
  if (given[setting_id::quality] != nullptr && !jpeg_out)
    return pm_fail(ctx, pm_misuse,
                   "--quality is for JPEG output: give -o FILE.jpg or --output-format=jpeg");
  // Two frames are the pair itself; only from three on are there views to be made in between, so
  // --wiggle-frames=2 clashes with neither setting.
  if (o->wiggle_frames > 2 && o->depth_scale != 1)
    return pm_fail(ctx, pm_misuse,
                   "options --wiggle-frames and --depth-scale cannot be given together: each "
                   "remakes the right view");
  if (o->wiggle_frames > 2 && o->crop)
    return pm_fail(ctx, pm_misuse,
                   "--crop leaves out what only one view reaches, which is another width for "
                   "each view of --wiggle-frames: give it without --crop");
  // A value equal to the default is refused as well, since what counts is that the setting was
  // given.
  for (const setting_id id : {setting_id::wiggle_delay, setting_id::wiggle_frames})
    if (given[id] != nullptr && o->out_layout != output_layout::wiggle)
      return pm_fail(ctx, pm_misuse, "--%s is for --output-layout=wiggle", name_of(id));
  return pm_ok;
}

pm_status check_method(pm_context* ctx, run_options* o, const settings_given& given) {
  // Reads the method as chosen or by default, before --matrix replaces it below.
  if (o->display != nullptr && o->evaluate_path == nullptr &&
      o->method != anaglyph_method::least_squares && o->method != anaglyph_method::lab)
    return pm_fail(ctx, pm_misuse,
                   "--display is for --method=least-squares, --method=lab and --evaluate");
  if (o->matrix_path != nullptr) {
    if (given[setting_id::method] != nullptr)
      return pm_fail(ctx, pm_misuse,
                     "options --matrix and --method cannot be given together: --matrix is a "
                     "method of its own");
    // Set only after the test above, so that a named method is reported and not silently
    // overwritten.
    o->method = anaglyph_method::matrix;
  }
  return pm_ok;
}

}  // namespace

// The order matters, as each step may change the options the next one reads: a layout can fix the
// format, a film's name sets film_out, and the picture's format is settled after both. The first
// failure ends the checks and leaves the changes made so far in the options. Run it after every
// setting has been applied, because it judges them together.
pm_status check_settings(pm_context* ctx, run_options* o, const settings_given& given) {
  // -o - is standard output, in the format --output-format names.
  if (o->output_path != nullptr && std::strcmp(o->output_path, "-") == 0) o->output_path = nullptr;
  RETURN_IF_FAILED(check_printed(ctx, *o));
  RETURN_IF_FAILED(check_output_layout(ctx, o, given));
  RETURN_IF_FAILED(check_film_output(ctx, o, given));
  RETURN_IF_FAILED(check_picture_output(ctx, o, given));
  return check_method(ctx, o, given);
}
