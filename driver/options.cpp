#include "options.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvane_cli.h"
#include "film.h"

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
    "  --layout=sbs|sbs-rl|sbs-half|sbs-half-rl|tb|tb-rl|tb-half|tb-half-rl|mpo  both views in\n"
    "                  one input PAIR (mpo: a stereo file: MPO, LIF or HEIC; such a file, or\n"
    "                  a JPS, is known alone by its content): anaglyph --layout=L PAIR\n"
    "  --frames        each input is a stream of images (ffmpeg -f image2pipe -c:v ppm);\n"
    "                  one anaglyph is written for each pair of frames\n"
    "  films           a film (MKV, MP4, MOV...) is known by its content: --layout=L FILM,\n"
    "                  or LEFT_FILM RIGHT_FILM, -o OUT.mkv|.mp4|.mov (offset 0 by default)\n"
    "  --codec=h264|hevc|ffv1  the film's video (default h264; ffv1: lossless)\n"
    "  --crf=N         its quality, 0 (lossless) to 51 (default 18)\n"
    "  --pix-fmt=yuv420p|yuv444p  its chroma (default yuv420p: plays everywhere)\n"
    "  --output-layout=sbs|sbs-rl|tb|tb-rl|sbs-half|tb-half|mpo|separate  write the pair\n"
    "                  itself, corrected as the anaglyph would be, not an anaglyph: side by\n"
    "                  side, one above the other, an MPO, or -o NAME.png as NAME_L/NAME_R.png\n"
    "  --align[=near|center][,each]  measure the pair and correct it: the offset that puts the\n"
    "                  nearest part of the scene (or the middle of its depth) on the screen, and\n"
    "                  the right view's vertical shift, rotation, scale and keystone; each: every\n"
    "                  frame of --frames, not only the first\n"
    "  --vertical=N    the right view's content sits N rows below the left's: move it up\n"
    "                  (a fraction of a row is resampled)\n"
    "  --rotate=DEG, --scale=S, --keystone=K1,K2  the right view's content is turned DEG\n"
    "                  degrees counter-clockwise, S times as large, keystoned: undo that\n"
    "  --left-rotate=DEG, --left-keystone=K  the left view's, where both views are corrected\n"
    "                  (as --measure prints them for a converged or tilted pair)\n"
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
    "  --output-format=ppm|png|jpeg  the format on standard output (default ppm)\n"
    "  --quality=Q     JPEG quality, 1 to 100 (default 92; 4:4:4, optimised tables)\n"
    "  --strip         write no EXIF or ICC profile (by default a JPEG or PNG output keeps\n"
    "                  the left view's, from a JPEG or MPO input)\n"
    "  --no-gps        keep the EXIF but not where the picture was taken\n"
    "  --batch --output-dir=DIR FILE...  every pair among the files (NAME_L/NAME_R,\n"
    "                  NAME-left/NAME-right, NAMEl/NAMEr, or one MPO) to DIR/NAME.jpg\n"
    "                  (or as --output-format says), --jobs=N pairs at once (default:\n"
    "                  the cores available)\n"
    "  --memory-limit=SIZE  the most memory one picture decoded whole may take (progressive\n"
    "                  JPEG, interlaced PNG), in MiB or with a unit: 512M, 2G (default 1G)\n"
    "  --threads=N     worker threads for mixing, the corrected right view, measuring\n"
    "                  and --evaluate (default: the cores available; 1: none)\n"
    "  --no-orientation  read JPEGs in their stored order, not turned as their EXIF says\n"
    "  --help          print this help;  --version  print the version and the formats\n"
    "Examples: anaglyph --align --method=dubois --swap left.jpg right.jpg -o anaglyph.jpg\n"
    "  anaglyph --batch --align --method=dubois --swap --output-dir=out *.JPG\n"
    "  anaglyph --layout=mpo --align --method=dubois --swap photo.mpo -o anaglyph.png\n"
    "  anaglyph --layout=sbs --method=dubois --swap film-sbs.mkv -o anaglyph.mkv\n"
    "  anaglyph --method=dubois --swap --crf=20 left.mp4 right.mp4 -o anaglyph.mp4\n";

namespace {

enum class option_id {
  glasses,
  method,
  swap,
  matrix,
  display,
  evaluate,
  layout,
  frames,
  output_layout,
  codec,
  crf,
  pix_fmt,
  align,
  vertical,
  rotate,
  scale,
  keystone,
  left_rotate,
  left_keystone,
  measure,
  depth_budget,
  quiet,
  crop,
  match_colors,
  crosstalk,
  crosstalk_chart,
  float_window,
  evaluate_map,
  offset,
  output,
  output_format,
  quality,
  strip,
  no_gps,
  batch,
  output_dir,
  jobs,
  memory_limit,
  threads,
  no_orientation,
  version,
  help
};

enum class value_kind { none, required, optional };

struct option_entry {
  const char* name;
  option_id id;
  value_kind value;
  const char* allowed;  // for reports
};

constexpr option_entry option_table[] = {
    {"glasses", option_id::glasses, value_kind::required, "red-cyan, green-magenta or amber-blue"},
    {"method", option_id::method, value_kind::required,
     "gray, color, half-color, dubois, dubois-linear, least-squares or lab"},
    {"swap", option_id::swap, value_kind::none, ""},
    {"matrix", option_id::matrix, value_kind::required, "the name of a file of 18 numbers"},
    {"display", option_id::display, value_kind::required,
     "crt, lcd or the name of a file of 27 numbers"},
    {"evaluate", option_id::evaluate, value_kind::required,
     "the name of an anaglyph picture to score: PPM, PNG or JPEG"},
    {"layout", option_id::layout, value_kind::required,
     "sbs, sbs-rl, sbs-half, sbs-half-rl, tb, tb-rl, tb-half, tb-half-rl or mpo"},
    {"frames", option_id::frames, value_kind::none, ""},
    {"output-layout", option_id::output_layout, value_kind::required,
     "sbs, sbs-rl, tb, tb-rl, sbs-half, tb-half, mpo or separate"},
    {"codec", option_id::codec, value_kind::required, "h264, hevc or ffv1"},
    {"crf", option_id::crf, value_kind::required,
     "a whole number from 0 (lossless) to 51, the encoder's quality"},
    {"pix-fmt", option_id::pix_fmt, value_kind::required, "yuv420p or yuv444p"},
    {"align", option_id::align, value_kind::optional,
     "near, center or each, or each with near or center: each,center"},
    {"vertical", option_id::vertical, value_kind::required,
     "a number of rows, negative when the right view's content is higher"},
    {"rotate", option_id::rotate, value_kind::required,
     "degrees from -10 to 10, positive when the right view's content is turned counter-clockwise"},
    {"scale", option_id::scale, value_kind::required,
     "from 0.8 to 1.25, above 1 when the right view's content is larger"},
    {"keystone", option_id::keystone, value_kind::required,
     "two numbers from -0.2 to 0.2, as --measure prints them: K1,K2"},
    {"left-rotate", option_id::left_rotate, value_kind::required,
     "degrees from -10 to 10, positive when the left view's content is turned counter-clockwise"},
    {"left-keystone", option_id::left_keystone, value_kind::required,
     "a number from -0.2 to 0.2, as --measure prints left_keystone"},
    {"measure", option_id::measure, value_kind::optional,
     "the name of a picture to draw the measurement in (.png, .jpg or .ppm)"},
    {"depth-budget", option_id::depth_budget, value_kind::required,
     "a share of the width in per cent, from 0.5 to 50"},
    {"quiet", option_id::quiet, value_kind::none, ""},
    {"crop", option_id::crop, value_kind::none, ""},
    {"match-colors", option_id::match_colors, value_kind::none, ""},
    {"crosstalk", option_id::crosstalk, value_kind::required,
     "two per cents from 0 to 50, the first filter's eye's leak and the other's: 6,4"},
    {"crosstalk-chart", option_id::crosstalk_chart, value_kind::none, ""},
    {"float-window", option_id::float_window, value_kind::none, ""},
    {"evaluate-map", option_id::evaluate_map, value_kind::required,
     "a file name ending in .png, .jpg, .jpeg, .ppm or .pnm"},
    {"offset", option_id::offset, value_kind::required,
     "a whole number of columns, negative to bring the scene forward"},
    {"output", option_id::output, value_kind::required,
     "a file name ending in .jpg, .jpeg, .png, .ppm or .pnm"},
    {"output-format", option_id::output_format, value_kind::required, "ppm, png or jpeg"},
    {"quality", option_id::quality, value_kind::required, "a JPEG quality from 1 to 100"},
    {"strip", option_id::strip, value_kind::none, ""},
    {"no-gps", option_id::no_gps, value_kind::none, ""},
    {"batch", option_id::batch, value_kind::none, ""},
    {"output-dir", option_id::output_dir, value_kind::required, "the folder to write to"},
    {"jobs", option_id::jobs, value_kind::required,
     "a whole number of pairs at once from 1 to 256"},
    {"memory-limit", option_id::memory_limit, value_kind::required,
     "a size in MiB, or with a unit: 512M, 2G"},
    {"threads", option_id::threads, value_kind::required,
     "a whole number of threads from 1 to 256"},
    {"no-orientation", option_id::no_orientation, value_kind::none, ""},
    {"version", option_id::version, value_kind::none, ""},
    {"help", option_id::help, value_kind::none, ""},
};
constexpr size_t option_count = sizeof option_table / sizeof option_table[0];
// The table is in the order of option_id, so that an id is also an index.
constexpr bool table_follows_ids() {
  for (size_t i = 0; i < option_count; ++i)
    if (static_cast<size_t>(option_table[i].id) != i) return false;
  return true;
}
static_assert(table_follows_ids());

template <typename value_t>
struct named_value {
  const char* name;
  value_t value;
};

constexpr named_value<anaglyph_glasses> glasses_names[] = {
    {"red-cyan", anaglyph_glasses::red_cyan},
    {"green-magenta", anaglyph_glasses::green_magenta},
    {"amber-blue", anaglyph_glasses::amber_blue}};

constexpr named_value<anaglyph_method> method_names[] = {
    {"gray", anaglyph_method::gray},
    {"color", anaglyph_method::color},
    {"half-color", anaglyph_method::half_color},
    {"dubois", anaglyph_method::dubois},
    {"dubois-linear", anaglyph_method::dubois_linear},
    {"least-squares", anaglyph_method::least_squares},
    {"lab", anaglyph_method::lab}};

constexpr named_value<align_target> target_names[] = {{"near", align_target::near},
                                                      {"center", align_target::center}};

// --align's value: a target, each, or both, in either order.
void parse_align(const option_entry& entry, const char* text, run_options* options) {
  const auto refuse = [&] {
    pm_errorf("unknown --%s value '%s' (allowed: %s)", entry.name, text, entry.allowed);
  };
  bool target_seen = false;
  const char* word = text;
  for (int words = 0; words < 2; ++words) {
    const char* comma = std::strchr(word, ',');
    const size_t length = comma != nullptr ? static_cast<size_t>(comma - word) : std::strlen(word);
    if (length == 4 && std::strncmp(word, "each", 4) == 0 && !options->align_each) {
      options->align_each = true;
    } else {
      bool known = false;
      for (const auto& name : target_names)
        if (std::strlen(name.name) == length && std::strncmp(name.name, word, length) == 0)
          options->target = name.value, known = true;
      if (!known || target_seen) refuse();
      target_seen = true;
    }
    if (comma == nullptr) return;
    word = comma + 1;
  }
  refuse();
}

constexpr named_value<pair_layout> layout_names[] = {{"sbs", pair_layout::sbs},
                                                     {"sbs-rl", pair_layout::sbs_rl},
                                                     {"sbs-half", pair_layout::sbs_half},
                                                     {"sbs-half-rl", pair_layout::sbs_half_rl},
                                                     {"tb", pair_layout::tb},
                                                     {"tb-rl", pair_layout::tb_rl},
                                                     {"tb-half", pair_layout::tb_half},
                                                     {"tb-half-rl", pair_layout::tb_half_rl},
                                                     {"mpo", pair_layout::mpo}};

constexpr named_value<output_layout> output_layout_names[] = {
    {"sbs", output_layout::sbs},
    {"sbs-rl", output_layout::sbs_rl},
    {"tb", output_layout::tb},
    {"tb-rl", output_layout::tb_rl},
    {"sbs-half", output_layout::sbs_half},
    {"tb-half", output_layout::tb_half},
    {"mpo", output_layout::mpo},
    {"separate", output_layout::separate}};

constexpr named_value<film_codec> codec_names[] = {
    {"h264", film_codec::h264}, {"hevc", film_codec::hevc}, {"ffv1", film_codec::ffv1}};

constexpr named_value<film_pixels> pixel_names[] = {{"yuv420p", film_pixels::yuv420p},
                                                    {"yuv444p", film_pixels::yuv444p}};

constexpr named_value<output_kind> output_format_names[] = {
    {"ppm", output_kind::ppm}, {"png", output_kind::png}, {"jpeg", output_kind::jpeg}};

}  // namespace

namespace {

template <typename value_t, size_t count>
value_t look_up(const named_value<value_t> (&names)[count], const option_entry& entry,
                const char* text) {
  for (const auto& entry : names)
    if (std::strcmp(entry.name, text) == 0) return entry.value;
  pm_errorf("unknown --%s value '%s' (allowed: %s)", entry.name, text, entry.allowed);
}

// A whole number, with an optional sign, and nothing else.
int parse_rows(const option_entry& entry, const char* text) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  bool valid = *p != '\0';
  long long value = 0;
  for (; valid && *p != '\0'; ++p) {
    valid = *p >= '0' && *p <= '9' && value <= INT_MAX;
    value = value * 10 + (*p - '0');
  }
  if (!valid || value > INT_MAX)
    pm_errorf("bad --%s value '%s' (allowed: %s)", entry.name, text, entry.allowed);
  return static_cast<int>(negative ? -value : value);
}

// A whole number within low..high.
int parse_count(const option_entry& entry, const char* text, int low, int high) {
  const int count = parse_rows(entry, text);
  if (count < low || count > high)
    pm_errorf("bad --%s value '%s' (allowed: %s)", entry.name, text, entry.allowed);
  return count;
}

// A decimal number within lowest..highest, and nothing else.
double parse_decimal(const option_entry& entry, const char* text, double lowest, double highest) {
  char* end = nullptr;
  const bool plain = text[0] != '\0' && std::strpbrk(text, "xXnNiI") == nullptr;
  const double value = plain ? std::strtod(text, &end) : 0;
  if (!plain || end == text || *end != '\0' || !(value >= lowest && value <= highest))
    pm_errorf("bad --%s value '%s' (allowed: %s)", entry.name, text, entry.allowed);
  return value;
}

// Two numbers, "A,B", each as parse_decimal takes it.
void parse_decimal_pair(const option_entry& entry, const char* value, double lowest, double highest,
                        double* first, double* second) {
  const char* comma = std::strchr(value, ',');
  char head[64];
  if (comma == nullptr || static_cast<size_t>(comma - value) >= sizeof head)
    pm_errorf("bad --%s value '%s' (allowed: %s)", entry.name, value, entry.allowed);
  std::memcpy(head, value, static_cast<size_t>(comma - value));
  head[comma - value] = '\0';
  *first = parse_decimal(entry, head, lowest, highest);
  *second = parse_decimal(entry, comma + 1, lowest, highest);
}

// A whole number of MiB, or of KiB, MiB or GiB with a unit (k, M, G), at
// least 1 MiB.
size_t parse_size(const option_entry& entry, const char* text) {
  const char* p = text;
  unsigned long long value = 0;
  bool valid = *p >= '0' && *p <= '9';
  for (; valid && *p >= '0' && *p <= '9'; ++p) {
    valid = value <= (1ull << 40);
    value = value * 10 + static_cast<unsigned>(*p - '0');
  }
  int shift = 20;
  if (valid && *p != '\0') {
    const char unit = *p++;
    shift = unit == 'k' || unit == 'K'   ? 10
            : unit == 'm' || unit == 'M' ? 20
            : unit == 'g' || unit == 'G' ? 30
                                         : -1;
    valid = shift > 0 && *p == '\0';
  }
  // A size beyond what a size_t holds would wrap round to a small one.
  if (!valid || value > (1ull << 40) || value > (SIZE_MAX >> shift) ||
      (value << shift) < (1ull << 20))
    pm_errorf("bad --%s value '%s' (allowed: %s, at least 1M)", entry.name, text, entry.allowed);
  return static_cast<size_t>(value << shift);
}

bool is_operand(const char* arg) {
  return arg[0] != '-' || arg[1] == '\0' || (arg[1] >= '0' && arg[1] <= '9');
}

const option_entry* find_option(const char* name, size_t length) {
  for (const option_entry& entry : option_table)
    if (std::strlen(entry.name) == length && std::strncmp(entry.name, name, length) == 0)
      return &entry;
  return nullptr;
}

// How many edits (a letter put in, left out, changed, or two swapped) make
// one name of the other: the optimal string alignment distance.
size_t edits_between(const char* a, size_t a_length, const char* b) {
  const size_t b_length = std::strlen(b);
  constexpr size_t longest = 64;
  if (a_length >= longest || b_length >= longest) return longest;
  size_t d[longest + 1][longest + 1];
  for (size_t i = 0; i <= a_length; ++i) d[i][0] = i;
  for (size_t j = 0; j <= b_length; ++j) d[0][j] = j;
  for (size_t i = 1; i <= a_length; ++i)
    for (size_t j = 1; j <= b_length; ++j) {
      const size_t changed = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, changed});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a_length][b_length];
}

// The one option a mistyped name most likely meant: the only one it begins,
// or the only one nearest to it within two edits; nullptr where none is.
const option_entry* likely_meant(const char* name, size_t length) {
  const option_entry* begun = nullptr;
  int begun_count = 0;
  for (const option_entry& entry : option_table)
    if (length >= 3 && std::strncmp(entry.name, name, length) == 0) begun = &entry, ++begun_count;
  if (begun_count == 1) return begun;
  const option_entry* nearest = nullptr;
  size_t best = 3;
  bool tie = false;
  for (const option_entry& entry : option_table) {
    const size_t edits = edits_between(name, length, entry.name);
    if (edits < best) {
      best = edits, nearest = &entry, tie = false;
    } else if (edits == best) {
      tie = true;
    }
  }
  return tie || best >= length ? nullptr : nearest;
}

[[noreturn]] void fail_unknown(const char* arg) {
  const char* name = arg[0] == '-' && arg[1] == '-' ? arg + 2 : arg + 1;
  const char* equals = std::strchr(name, '=');
  const size_t length = equals != nullptr ? static_cast<size_t>(equals - name) : std::strlen(name);
  // --align-each: an option and its value run together.
  for (const option_entry& entry : option_table) {
    const size_t n = std::strlen(entry.name);
    if (entry.value != value_kind::none && length > n + 1 && name[n] == '-' &&
        std::strncmp(name, entry.name, n) == 0)
      pm_errorf("unknown option %s: did you mean --%s=%.*s? (anaglyph --help lists every option)",
                arg, entry.name, static_cast<int>(length - n - 1), name + n + 1);
  }
  if (const option_entry* meant = likely_meant(name, length))
    pm_errorf("unknown option %s: did you mean --%s? (anaglyph --help lists every option)", arg,
              meant->name);
  pm_errorf(
      "unknown option %s (anaglyph --help lists every option; give -- before a file name that "
      "starts with -)",
      arg);
}

}  // namespace

namespace {

// A picture's name whose format cannot be written is refused now, not at
// the end.
void refuse_unwritable(const char* name) {
  output_kind kind;
  pm_check(output_kind_by_extension(pm_clicontext(), name, &kind));
}

// Sets what one option says in options; its value (empty where it takes
// none) is checked against what it allows.
void apply_option(const option_entry& entry, const char* value, run_options* o) {
  run_options& options = *o;
  switch (entry.id) {
    case option_id::glasses:
      options.glasses = look_up(glasses_names, entry, value);
      break;
    case option_id::method:
      options.method = look_up(method_names, entry, value);
      break;
    case option_id::swap:
      options.swap = true;
      break;
    case option_id::matrix:
      options.matrix_path = value;
      break;
    case option_id::display:
      options.display = value;
      break;
    case option_id::evaluate:
      options.evaluate_path = value;
      break;
    case option_id::layout:
      options.layout = look_up(layout_names, entry, value);
      break;
    case option_id::frames:
      options.frames = true;
      break;
    case option_id::output_layout:
      options.out_layout = look_up(output_layout_names, entry, value);
      break;
    case option_id::codec:
      options.film.codec = look_up(codec_names, entry, value);
      options.film_settings_given = true;
      break;
    case option_id::crf:
      options.film.crf = parse_count(entry, value, 0, 51);
      options.film_settings_given = true;
      break;
    case option_id::pix_fmt:
      options.film.pixels = look_up(pixel_names, entry, value);
      options.film_settings_given = true;
      break;
    case option_id::align:
      options.align = true;
      if (value[0] != '\0') parse_align(entry, value, &options);
      break;
    case option_id::rotate:
      options.rotation_given = true;
      options.rotation = parse_decimal(entry, value, -10, 10);
      break;
    case option_id::scale:
      options.scale_given = true;
      options.scale = parse_decimal(entry, value, 0.8, 1.25);
      break;
    case option_id::keystone:
      options.keystone_given = true;
      parse_decimal_pair(entry, value, -0.2, 0.2, &options.keystone_x, &options.keystone_y);
      break;
    case option_id::left_rotate:
      options.left_rotation_given = true;
      options.left_rotation = parse_decimal(entry, value, -10, 10);
      break;
    case option_id::left_keystone:
      options.left_keystone_given = true;
      options.left_keystone = parse_decimal(entry, value, -0.2, 0.2);
      break;
    case option_id::vertical:
      options.vertical_given = true;
      options.vertical = parse_decimal(entry, value, -2147483647.0, 2147483647.0);
      break;
    case option_id::measure:
      options.measure = true;
      if (value[0] != '\0') {
        options.measure_picture = value;
        refuse_unwritable(value);
      }
      break;
    case option_id::crop:
      options.crop = true;
      break;
    case option_id::match_colors:
      options.match_colors = true;
      break;
    case option_id::crosstalk:
      parse_decimal_pair(entry, value, 0, 50, &options.leak_first, &options.leak_other);
      options.leak_first /= 100;
      options.leak_other /= 100;
      break;
    case option_id::crosstalk_chart:
      options.crosstalk_chart = true;
      break;
    case option_id::float_window:
      options.float_window = true;
      break;
    case option_id::evaluate_map:
      options.evaluate_map = value;
      refuse_unwritable(value);
      break;
    case option_id::depth_budget:
      options.depth_budget = parse_decimal(entry, value, 0.5, 50) / 100;
      break;
    case option_id::quiet:
      options.quiet = true;
      break;
    case option_id::output:
      options.output_path = value;
      break;
    case option_id::output_format:
      options.output = look_up(output_format_names, entry, value);
      options.output_format_given = true;
      break;
    case option_id::offset:
      options.offset_given = true;
      options.offset = parse_rows(entry, value);
      break;
    case option_id::quality:
      options.quality = parse_count(entry, value, 1, 100);
      break;
    case option_id::strip:
      options.strip = true;
      break;
    case option_id::no_gps:
      options.no_gps = true;
      break;
    case option_id::batch:
      options.batch = true;
      break;
    case option_id::output_dir:
      options.output_dir = value;
      break;
    case option_id::jobs:
      options.jobs = parse_count(entry, value, 1, 256);
      break;
    case option_id::memory_limit:
      options.memory_limit = parse_size(entry, value);
      break;
    case option_id::threads:
      options.threads = parse_count(entry, value, 1, 256);
      // A film's encoder takes them too: its bytes follow their number.
      options.film.threads = options.threads;
      break;
    case option_id::no_orientation:
      options.keep_orientation = true;
      break;
    case option_id::version:
    case option_id::help:
      break;  // the caller acts on them once every option was read
  }
}

// What the options say together: combinations that cannot be, and what
// follows from them (the output format of -o's name). given holds the value
// each option was given with, or nullptr.
// --output-layout writes the views themselves: what makes an anaglyph has
// no place with it, and each layout has its files.
void check_output_layout(run_options* o, const char* const* given) {
  run_options& options = *o;
  if (options.out_layout == output_layout::anaglyph) return;
  const char* layout = given[static_cast<size_t>(option_id::output_layout)];
  if (options.measure || options.evaluate_path != nullptr)
    pm_errorf("--output-layout=%s writes a picture of the pair: --%s writes none", layout,
              options.measure ? "measure" : "evaluate");
  for (const option_id id : {option_id::method, option_id::glasses, option_id::matrix,
                             option_id::display, option_id::swap})
    if (given[static_cast<size_t>(id)] != nullptr)
      pm_errorf("--output-layout=%s writes the pair itself, not an anaglyph: --%s is for anaglyphs",
                layout, option_table[static_cast<size_t>(id)].name);
  if (options.out_layout == output_layout::separate && options.output_path == nullptr &&
      !options.batch)
    pm_errorf(
        "--output-layout=separate writes two files: give -o NAME.png for NAME_L.png and "
        "NAME_R.png");
  if (options.out_layout == output_layout::mpo) {
    if (options.frames)
      pm_errorf("an MPO holds one pair: write the frames of --frames in another layout");
    const char* format = given[static_cast<size_t>(option_id::output_format)];
    if (format != nullptr && std::strcmp(format, "jpeg") != 0)
      pm_errorf("an MPO holds JPEGs: --output-format=%s cannot be one", format);
    options.output = output_kind::jpeg;
  }
}

void check_together(run_options* o, const char* const* given) {
  run_options& options = *o;
  // -o - is standard output, in the format --output-format names.
  if (options.output_path != nullptr && std::strcmp(options.output_path, "-") == 0)
    options.output_path = nullptr;
  if (options.evaluate_path != nullptr && options.measure)
    pm_errorf(
        "options --evaluate and --measure cannot be given together: each prints its own line");
  if (options.evaluate_path != nullptr && options.frames)
    pm_errorf("--evaluate scores one picture: give the frame to score, without --frames");
  if (options.evaluate_map != nullptr && options.evaluate_path == nullptr)
    pm_errorf("--evaluate-map draws the scores of --evaluate=ANAGLYPH: give the anaglyph too");
  check_output_layout(&options, given);
  if (options.crosstalk_chart && options.output_path != nullptr &&
      names_a_film(options.output_path))
    pm_errorf("--crosstalk-chart writes one picture: give -o chart.png (or .jpg, .ppm), not %s",
              options.output_path);
  // A film by its name's extension: the run writes PPM frames to its encoder.
  if (options.output_path != nullptr && names_a_film(options.output_path) && !options.measure &&
      options.evaluate_path == nullptr) {
    if (options.out_layout == output_layout::mpo || options.out_layout == output_layout::separate)
      pm_errorf("a film holds one picture a frame: --output-layout=%s cannot be one",
                given[static_cast<size_t>(option_id::output_layout)]);
    if (options.batch) pm_errorf("--batch writes pictures: give one film with -o");
    options.film_out = true;
  } else if (options.film_settings_given) {
    pm_errorf("--codec, --crf and --pix-fmt are for a film: give -o FILM.mkv (or .mp4, .mov)");
  }
  // A measurement or a score is text, whatever the file is called; an MPO
  // is JPEGs, whatever its extension says.
  if (options.output_path != nullptr && !options.measure && options.evaluate_path == nullptr &&
      options.out_layout != output_layout::mpo && !options.film_out) {
    output_kind kind = output_kind::ppm;
    pm_check(output_kind_by_extension(pm_clicontext(), options.output_path, &kind));
    if (given[static_cast<size_t>(option_id::output_format)] != nullptr && kind != options.output)
      pm_errorf("options --output=%s and --output-format=%s disagree", options.output_path,
                given[static_cast<size_t>(option_id::output_format)]);
    options.output = kind;
  }
  if (options.output != output_kind::ppm && options.frames)
    pm_errorf("a %s holds one picture: write the frames of --frames as PPM",
              options.output == output_kind::png ? "PNG" : "JPEG");
  // A batch writes JPEG unless told otherwise.
  const bool jpeg_out =
      options.output == output_kind::jpeg ||
      (options.batch && given[static_cast<size_t>(option_id::output_format)] == nullptr);
  if (given[static_cast<size_t>(option_id::quality)] != nullptr && !jpeg_out)
    pm_errorf("--quality is for JPEG output: give -o FILE.jpg or --output-format=jpeg");
  if (options.display != nullptr && options.evaluate_path == nullptr &&
      options.method != anaglyph_method::least_squares && options.method != anaglyph_method::lab)
    pm_errorf("--display is for --method=least-squares, --method=lab and --evaluate");
  if (options.matrix_path != nullptr) {
    if (given[static_cast<size_t>(option_id::method)] != nullptr)
      pm_errorf(
          "options --matrix and --method cannot be given together: --matrix is a method of "
          "its own");
    options.method = anaglyph_method::matrix;
  }
}

}  // namespace

run_options parse_run_options(int argc, char** argv) {
  run_options options;
  // The value each option was first given, to refuse a different second one.
  const char* given[option_count] = {};
  bool options_ended = false;
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_ended || is_operand(arg)) {
      options.all_operands.push_back(arg);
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
    if (arg[1] != '-') fail_unknown(arg);
    const char* name = arg + 2;
    const char* equals = std::strchr(name, '=');
    const size_t name_length =
        equals != nullptr ? static_cast<size_t>(equals - name) : std::strlen(name);
    const option_entry* entry = find_option(name, name_length);
    if (entry == nullptr) {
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
        value = argv[++i];
      } else {
        pm_errorf("option --%s needs a value (%s)", entry->name, entry->allowed);
      }
    } else if (equals != nullptr) {
      if (entry->value == value_kind::none) pm_errorf("option --%s takes no value", entry->name);
      value = equals + 1;
    }
    if ((entry->value == value_kind::required || equals != nullptr) && value[0] == '\0')
      pm_errorf("option --%s has an empty value (allowed: %s)", entry->name, entry->allowed);
    const size_t index = static_cast<size_t>(entry - option_table);
    if (given[index] != nullptr && std::strcmp(given[index], value) != 0)
      pm_errorf("option --%s is given twice with different values ('%s' and '%s')", entry->name,
                given[index], value);
    given[index] = value;
    if (entry->id == option_id::version) version = true;
    if (entry->id == option_id::help) help = true;
    apply_option(*entry, value, &options);
  }
  if (help) {
    pm_request_help();
    return run_options{};  // no operands: the count check prints the help
  }
  if (version) pm_printversion();
  check_together(&options, given);
  return options;
}
