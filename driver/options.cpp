/*
 * Turns the command line into a run_options. One pass over argv collects the operands, looks each
 * option up in setting_table, finds its value and hands both to apply_setting, while a
 * settings_given record keeps the first text given for each option. A name the table lacks ends
 * the run through fail_unknown, which searches the same table for a likely spelling. Help and
 * version are only noted in the pass and acted on after it, and check_settings comes last because
 * it needs the finished options and the record together.
 */
#include "options.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvane_cli.h"
#include "run_settings.h"

// The literals join into one string, so a line ends only where a \n stands, not where a literal
// does. Names, ranges and defaults are plain text here, tied to setting_table by nothing: a change
// to an option has to be made in both places.
const char* const run_options_help =
    "Make an anaglyph of a stereo pair: LEFT and RIGHT are PBM, PGM, PPM, JPEG, PNG or HEIF "
    "files,\n"
    "told apart by their first bytes ('-' for standard input); OFFSET is the columns the\n"
    "views are shifted apart (default 30; negative brings the scene forward).\n"
    "Options (--name=value or --name value; '--' ends the options):\n"
    "  --glasses=red-cyan|green-magenta|amber-blue  the filter colours (default red-cyan)\n"
    "  --method=gray|color|half-color|dubois|dubois-linear|least-squares|lab  how colour is\n"
    "                  kept (default gray); the last three work in linear light\n"
    "  --swap          put the left view behind the red (green, amber) filter, as on\n"
    "                  common glasses; by default the right view is there\n"
    "  --matrix=FILE   mix with a 3x6 matrix of your own (18 numbers, as --method=dubois)\n"
    "  --display=crt|lcd|FILE  the display and filters least-squares, lab and --evaluate\n"
    "                  compute with (default crt; FILE: 27 numbers, C, A_first, A_other)\n"
    "  --evaluate=ANAGLYPH  score an anaglyph of this pair (any tool's): print the mean\n"
    "                  CIEDE2000 error each eye sees and the rivalry between them (with\n"
    "                  --crosstalk, as the eyes see it through that leak)\n"
    "  --evaluate-map=FILE  and draw the scores: each eye's error in red and green, the\n"
    "                  rivalry in blue, 5 levels a unit\n"
    "  --layout=sbs|sbs-rl|sbs-half|sbs-half-rl|tb|tb-rl|tb-half|tb-half-rl|mpo|sbs-depth\n"
    "                  both views in one input PAIR (mpo: a stereo file: MPO, LIF or HEIC;\n"
    "                  such a file, or a JPS, is known alone by its content; sbs-depth: a\n"
    "                  picture and its depth map): anaglyph --layout=L PAIR\n"
    "  --depth=FILE    make the right view from LEFT and FILE, its depth map (lighter\n"
    "                  nearer); --layout=sbs-depth: a picture with its depth beside it;\n"
    "                  a LIF of one view is read alone so\n"
    "  --depth-scale=F  a pair's depth F times as shot (0 to 4: 0.5 halves it): the right\n"
    "                  view remade from the left and the pair's own disparities\n"
    "  --depth-near=light|dark, --depth-range=NEAR,FAR  which end is near; the\n"
    "                  disparities in columns (default: --depth-budget of the width, far 0)\n"
    "  --frames        each input is a stream of images (ffmpeg -f image2pipe -c:v ppm);\n"
    "                  one anaglyph is written for each pair of frames\n"
    "  films           a film (MKV, MP4, MOV...) is known by its content: --layout=L FILM,\n"
    "                  or LEFT_FILM RIGHT_FILM, -o OUT.mkv|.mp4|.mov (offset 0 by default)\n"
    "  --codec=h264|hevc|ffv1  the film's video (default h264; ffv1: lossless)\n"
    "  --crf=N         its quality, 0 (lossless) to 51 (default 18)\n"
    "  --pix-fmt=yuv420p|yuv444p  its chroma (default yuv420p: plays everywhere)\n"
    "  --start-frame=N, --frame-count=K  only the film's frames N to N+K-1, exactly, timed\n"
    "                  from 0, with their sound: parts made apart that ffmpeg's concat joins\n"
    "  --sync=audio    two films from cameras started apart: lined up by their sound\n"
    "  --right-start=S  the right film started S seconds after the left (negative: before)\n"
    "  --output-layout=sbs|sbs-rl|tb|tb-rl|sbs-half|tb-half|mpo|separate|wiggle  write the\n"
    "                  pair itself, corrected as the anaglyph would be, not an anaglyph: side\n"
    "                  by side, one above the other, an MPO, -o NAME.png as NAME_L/NAME_R.png,\n"
    "                  or the two views in turn, an animation: -o NAME.gif or NAME.webp\n"
    "  --wiggle-delay=MS  how long a wiggle shows each view, 20 to 2000 (default 120)\n"
    "  --wiggle-frames=N  N views from the left to the right, those between made from the\n"
    "                  depth map or the pair's own disparities, shown forward and back (2 to\n"
    "                  16, default 2: the pair)\n"
    "  --align[=near|center][,each|scenes][,full]  measure the pair and correct it: the offset\n"
    "                  that puts the nearest part of the scene (or the middle of its depth) on "
    "the\n"
    "                  screen, and the right view's vertical shift, rotation, scale and keystone,\n"
    "                  the picture kept level; each: every frame of --frames, not only the\n"
    "                  first; scenes: a film's scenes, each measured at its cut; full: both\n"
    "                  views rectified, turned as the cameras' tilt asks\n"
    "  --vertical=N    the right view's content sits N rows below the left's: move it up\n"
    "                  (a fraction of a row is resampled)\n"
    "  --rotate=DEG, --scale=S, --keystone=K1,K2  the right view's content is turned DEG\n"
    "                  degrees counter-clockwise, S times as large, keystoned: undo that\n"
    "  --left-rotate=DEG, --left-keystone=K  the left view's, where both views are corrected\n"
    "                  (as --measure prints them for a converged or tilted pair)\n"
    "  --radial=K1,K2  both lenses bend by K1, K2 (barrel below 0): straighten both views\n"
    "  --measure[=FILE]  print 'offset=N vertical=M rotation=...' for the pair, no anaglyph;\n"
    "                  FILE (.png, .jpg, .ppm): a picture of the matches, coloured by the rows\n"
    "                  they lie off, and of the disparities, nearest and farthest marked\n"
    "  --crop          leave out the columns (and rows) that only one view reaches\n"
    "  --match-colors  give the right view the left's brightness, contrast, gamma and\n"
    "                  colour, fitted per channel where both views show the scene\n"
    "  --crosstalk=F,O  cancel the ghosts your glasses let through: F per cent of the other\n"
    "                  view leaks into the eye behind the first-named filter, O into the other\n"
    "  --crosstalk-chart  write the chart to read F and O off (-o chart.png)\n"
    "  --float-window  where the near scene is cut by the left or right edge in front of\n"
    "                  the screen, black out that edge's strip of one view (measured)\n"
    "  --depth-budget=PCT  the depth a pair may span, in per cent of the width, before\n"
    "                  --align warns (default 6.7, 1/15; 3.3, 1/30, for projection or a TV)\n"
    "  --quiet         print no warnings, only failures\n"
    "  --offset=N      the offset, as the OFFSET operand gives it (for --batch)\n"
    "  -o FILE, --output=FILE  write FILE instead of standard output, as its extension asks:\n"
    "                  .jpg/.jpeg, .png, or .ppm/.pnm\n"
    "  --output-format=ppm|png|jpeg|gif|webp  the format on standard output (default ppm;\n"
    "                  gif and webp hold a wiggle)\n"
    "  --quality=Q     JPEG (or WebP) quality, 1 to 100 (default 92; 4:4:4, optimised tables)\n"
    "  --strip         write no EXIF or ICC profile (by default a JPEG or PNG output keeps\n"
    "                  the left view's, from a JPEG or MPO input)\n"
    "  --no-gps        keep the EXIF but not where the picture was taken\n"
    "  --batch --output-dir=DIR FILE...  every pair among the files (NAME_L/NAME_R,\n"
    "                  NAME-left/NAME-right, NAMEl/NAMEr, or one MPO) to DIR/NAME.jpg\n"
    "                  (or as --output-format says), --jobs=N pairs at once (default:\n"
    "                  the cores available)\n"
    "  --memory-limit=SIZE  the most memory the run may hold: rows, pictures decoded whole,\n"
    "                  a film's frames and encoder; in MiB or with a unit: 512M, 2G (default\n"
    "                  1G, 4G for a film)\n"
    "  --threads=N     worker threads for mixing, the corrected right view, measuring\n"
    "                  and --evaluate (default: the cores available; 1: none); a film's\n"
    "                  encoder too (default 12: its bytes follow the number)\n"
    "  --no-orientation  read JPEGs in their stored order, not turned as their EXIF says\n"
    "  --help          print this help;  --version  print the version and the formats\n"
    "Examples: anaglyph --align --crop --method=dubois --swap left.jpg right.jpg -o anaglyph.jpg\n"
    "  anaglyph --batch --align --crop --method=dubois --swap --output-dir=out *.JPG\n"
    "  anaglyph --layout=mpo --align --method=dubois --swap photo.mpo -o anaglyph.png\n"
    "  anaglyph --layout=sbs --method=dubois --swap film-sbs.mkv -o anaglyph.mkv\n"
    "  anaglyph --method=dubois --swap --crf=20 left.mp4 right.mp4 -o anaglyph.mp4\n";

namespace {

// A lone - is standard input, and a dash before a digit is a negative offset such as -30, so both
// count as operands. An empty argument does too, as it has no dash. A dash before a point, as in
// -.5, is read as an option.
bool is_operand(const char* arg) {
  return arg[0] != '-' || arg[1] == '\0' || (arg[1] >= '0' && arg[1] <= '9');
}

// How many edits (a letter put in, left out, changed, or two swapped) make
// one name of the other: the optimal string alignment distance.
size_t edits_between(const char* a, size_t a_length, const char* b) {
  const size_t b_length = std::strlen(b);
  constexpr size_t longest = 64;
  // 64 stands for "far apart": it lies above the limit of two edits that likely_meant sets, and
  // returning here keeps both lengths inside the table below.
  if (a_length >= longest || b_length >= longest) return longest;
  size_t d[longest + 1][longest + 1];
  // d[i][j] is the distance between the first i letters of a and the first j of b. Against an
  // empty beginning that is i or j, which fills the edges the loops start from.
  for (size_t i = 0; i <= a_length; ++i) d[i][0] = i;
  for (size_t j = 0; j <= b_length; ++j) d[0][j] = j;
  for (size_t i = 1; i <= a_length; ++i)
    for (size_t j = 1; j <= b_length; ++j) {
      const size_t changed = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, changed});
      // Two neighbours swapped cost one edit, not two changes. For corp and crop, at i = 3 and j =
      // 3 the r and o cross over, so d[3][3] becomes d[1][1] + 1 = 1. This looks two rows back,
      // which is why the whole table is kept.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a_length][b_length];
}

// The one option a mistyped name most likely meant: the only one it begins,
// or the only one nearest to it within two edits; nullptr where none is.
const setting_entry* likely_meant(const char* name, size_t length) {
  // First pass: a shortened name, from three letters up, as --rad for --radial. The count matters
  // as much as the entry, since begun holds just the last match.
  const setting_entry* begun = nullptr;
  int begun_count = 0;
  for (const setting_entry& entry : setting_table)
    if (length >= 3 && std::strncmp(entry.name, name, length) == 0) begun = &entry, ++begun_count;
  if (begun_count == 1) return begun;
  // Reached also when several names begin alike: -depth begins --depth, --depth-scale and more,
  // but is 0 edits from --depth, which wins here.
  const setting_entry* nearest = nullptr;
  // One more than the two edits allowed, so an entry has to come below 3 to be taken.
  size_t best = 3;
  bool tie = false;
  for (const setting_entry& entry : setting_table) {
    const size_t edits = edits_between(name, length, entry.name);
    if (edits < best) {
      best = edits, nearest = &entry, tie = false;
    } else if (edits == best) {
      // This is also set by entries at 3 edits while nearest is still null. That does no harm: the
      // result is null anyway, and a closer entry found later clears it.
      tie = true;
    }
  }
  // With as many edits as the name has letters, nothing of it need be left: for a name of two
  // letters only one edit is accepted.
  return tie || best >= length ? nullptr : nearest;
}

// Does not return, and parse_run_options relies on that: it uses its entry right after the null
// check. The run-together form is tried before the spelling, because align-each is five edits from
// align and the second search would miss it.
[[noreturn]] void fail_unknown(const char* arg) {
  const char* name = arg[0] == '-' && arg[1] == '-' ? arg + 2 : arg + 1;
  const char* equals = std::strchr(name, '=');
  // An = is met here only after a single dash, as in -crf=20; for two dashes the caller has
  // already cut the value off. The name then has no terminator at its end, so length goes along
  // with it.
  const size_t length = equals != nullptr ? static_cast<size_t>(equals - name) : std::strlen(name);
  // --align-each: an option and its value run together.
  for (const setting_entry& entry : setting_table) {
    const size_t n = std::strlen(entry.name);
    // The length must pass n + 1 so that at least one letter follows the dash: --align-each gives
    // --align=each, but --align- suggests no empty value.
    if (entry.value != value_kind::none && length > n + 1 && name[n] == '-' &&
        std::strncmp(name, entry.name, n) == 0)
      pm_errorf("unknown option %s: did you mean --%s=%.*s? (anaglyph --help lists every option)",
                arg, entry.name, static_cast<int>(length - n - 1), name + n + 1);
  }
  if (const setting_entry* meant = likely_meant(name, length))
    pm_errorf("unknown option %s: did you mean --%s? (anaglyph --help lists every option)", arg,
              meant->name);
  pm_errorf(
      "unknown option %s (anaglyph --help lists every option; give -- before a file name that "
      "starts with -)",
      arg);
}

}  // namespace

// Settings are applied in the order given, and operands may stand between them.
run_options parse_run_options(int argc, char** argv) {
  run_options options;
  // The value each option was first given, to refuse a different second one.
  settings_given given;
  bool options_ended = false;
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Tested before everything else, so after -- even --help or a second -- is an operand.
    if (options_ended || is_operand(arg)) {
      options.all_operands.push_back(arg);
      // Operands past max_operands are left out of this array but still counted, so operand_count
      // can exceed what the array holds: compare it with max_operands before using it as a bound.
      if (options.operand_count < max_operands) options.operands[options.operand_count] = arg;
      ++options.operand_count;
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      options_ended = true;
      continue;
    }
    if (std::strcmp(arg, "-h") == 0) {
      help = true;
      continue;
    }
    // -o FILE is --output FILE.
    if (std::strcmp(arg, "-o") == 0) arg = "--output";
    // Of the single-dash forms only -h and -o exist, and -o wants its file as the next argument:
    // -oFILE ends here.
    if (arg[1] != '-') fail_unknown(arg);
    const char* name = arg + 2;
    // The first = splits name from value, so a value may hold more of them: --output=a=b.png
    // writes a=b.png.
    const char* equals = std::strchr(name, '=');
    const size_t name_length =
        equals != nullptr ? static_cast<size_t>(equals - name) : std::strlen(name);
    const setting_entry* entry = find_setting(name, name_length);
    if (entry == nullptr) {
      // The name is cut to 60 letters, which with the two dashes and the terminator fits the 80
      // bytes.
      char shown[80];
      std::snprintf(shown, sizeof shown, "--%.*s",
                    static_cast<int>(name_length < 60 ? name_length : 60), name);
      fail_unknown(shown);
    }
    const char* value = "";
    if (entry->value == value_kind::required) {
      if (equals != nullptr) {
        value = equals + 1;
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like, so that --vertical -3 works; it is
        // not looked at again as an operand or option.
        value = argv[++i];
      } else {
        pm_errorf("option --%s needs a value (%s)", entry->name, entry->allowed);
      }
    } else if (equals != nullptr) {
      if (entry->value == value_kind::none) pm_errorf("option --%s takes no value", entry->name);
      // An optional value is read only after =. In --measure photo.jpg the file stays an operand.
      value = equals + 1;
    }
    // An option given without = keeps the empty string as its value, which is fine unless a value
    // is required; --align= is refused.
    if ((entry->value == value_kind::required || equals != nullptr) && value[0] == '\0')
      pm_errorf("option --%s has an empty value (allowed: %s)", entry->name, entry->allowed);
    // The entry's place in setting_table is also its place in the record, so find_setting has to
    // return a pointer into that table. Null means not given so far.
    const char*& first = given.value[static_cast<size_t>(entry - setting_table)];
    // The texts are compared, not their meaning: --crf=18 twice passes, --crf=18 with --crf=018
    // does not, nor does --align with --align=near.
    if (first != nullptr && std::strcmp(first, value) != 0)
      pm_errorf("option --%s is given twice with different values ('%s' and '%s')", entry->name,
                first, value);
    first = value;
    if (entry->id == setting_id::version) version = true;
    if (entry->id == setting_id::help) help = true;
    pm_check(apply_setting(pm_clicontext(), *entry, value, &options));
  }
  // Help goes before version and skips check_settings, but an option that fails in the loop is
  // reported instead of the help.
  if (help) {
    pm_request_help();
    return run_options{};  // no operands: the count check prints the help
  }
  if (version) pm_printversion();
  // Only now is the outcome free of the order in which the options were given, so rules that join
  // several of them belong in this call, not in apply_setting.
  pm_check(check_settings(pm_clicontext(), &options, given));
  return options;
}
