// corvane: a small streaming reader and writer for PBM, PGM and PPM images.
//
// Synopsis
//   ppm_init(&argc, argv);
//   pm_stream* in = pm_openr("picture.pgm");
//   int width, height, format; unsigned maxval;
//   ppm_readppminit(in, &width, &height, &maxval, &format);
//   ppm_writeppminit(pm_stdout(), width, height, maxval, 0);
//   auto* row = static_cast<rgb_pixel*>(pm_allocrow(width, sizeof(rgb_pixel)));
//   for (int y = 0; y < height; ++y) {
//     ppm_readppmrow(in, row, width, maxval, format);
//     ppm_writeppmrow(pm_stdout(), row, width, maxval, 0);
//   }
//   pm_close(in);
//   pm_close(pm_stdout());
//
// Every input of any family is delivered as rows of rgb_pixel. Failures are
// never returned: each one is reported as a single line "NAME: message" on
// standard error and the process ends with status 1. Output written before a
// failure is flushed first, so a failed run keeps the rows it finished.
#pragma once

#include <cstddef>
#include <cstdint>

// One pixel as the library reads and writes it; each sample is in 0..maxval.
struct rgb_pixel {
  uint32_t r;
  uint32_t g;
  uint32_t b;
};

// A format is reported as its two magic characters, 'P' in the high byte.
constexpr int pbm_plain_format = 0x5031;  // P1
constexpr int pgm_plain_format = 0x5032;  // P2
constexpr int ppm_plain_format = 0x5033;  // P3
constexpr int pbm_raw_format = 0x5034;    // P4
constexpr int pgm_raw_format = 0x5035;    // P5
constexpr int ppm_raw_format = 0x5036;    // P6
// Camera formats, recognised by their first bytes; their codes lie outside
// the PNM families.
constexpr int jpeg_format = 0xFFD8;  // its first two bytes
constexpr int png_format = 0x8950;   // its first two bytes

// The largest maxval the formats allow: samples are at most two bytes.
constexpr unsigned pm_max_maxval = 65535;

// Space, tab, LF, VT, FF and CR: whitespace in every PNM header and plain
// raster, and the characters atoi skips in the C locale.
constexpr bool pm_is_space_char(unsigned c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An open image stream, for reading or for writing.
struct pm_stream;

// Takes the program name from argv[0] for reports, and makes sure that file
// descriptors 0, 1 and 2 are open (a closed one is opened on /dev/null, so
// that no file opened later takes its place: standard input then reads as
// empty, and writing standard output fails). When the only argument is
// --version, prints "NAME VERSION" and exits 0. When it is --help or -h, the
// option is removed and the next pm_usage call prints its usage line on
// standard output and exits 0. Every other argument is left in place.
void ppm_init(int* argc, char** argv);

// Prints "usage: NAME TEXT" on standard error and exits 1 (or, after --help,
// on standard output, followed by the help text if one was set, and exits 0).
[[noreturn]] void pm_usage(const char* text);

// Sets the text that --help prints after the usage line (lines ending in a
// newline; the library keeps the pointer, so it must live for the run).
void pm_sethelp(const char* details);

// Makes the next pm_usage call print the help, as a lone --help does; for a
// program that also accepts --help among other arguments.
void pm_request_help();

// Prints "NAME: MESSAGE" on standard error and exits 1. The message is used
// as it stands; it is not a format string.
[[noreturn]] void pm_error(const char* message);

// Prints "NAME: MESSAGE" on standard error and goes on: a warning.
void pm_message(const char* message);

// Copies all of standard input to a temporary file that is already removed
// from its directory (so nothing is left behind, whatever happens) and
// returns a name by which it can be opened as often as needed. Standard
// input counts as read. Reports a failure to read or to write the copy.
const char* pm_spoolstdin();

// Opens a file for reading; "-" is standard input, which can be opened once.
// A file that cannot be opened, or a directory, is reported with its name.
pm_stream* pm_openr(const char* name);

// The stream on standard output.
pm_stream* pm_stdout();

// Creates (or truncates) a file for writing; "-" is standard output.
pm_stream* pm_openw(const char* name);

// Reads the header of the first image in the stream, whatever its name: PBM,
// PGM, PPM, JPEG (maxval 255) or PNG (maxval 255, or 65535 for 16 bits).
// Width and height fit in an int (0 is allowed in PNM), maxval is in
// 1..65535 (PBM reports 1). Any malformed or truncated header is reported.
void ppm_readppminit(pm_stream* stream, int* width, int* height, unsigned* maxval, int* format);

// Reads the next row into width pixels. The arguments must be those the
// header gave. PGM grey g becomes (g, g, g); PBM white is (1, 1, 1) and black
// (0, 0, 0). A sample above maxval, garbage in a plain raster or a file that
// ends early is reported; no sample above maxval is ever delivered.
void ppm_readppmrow(pm_stream* stream, rgb_pixel* row, int width, unsigned maxval, int format);

// After the last row of an image: skips whitespace and tells whether the
// stream ends there (*eof = 1) or holds another image, whose header
// ppm_readppminit then reads (*eof = 0). Asking before the last row was read
// (or skipped) is reported.
void pm_nextimage(pm_stream* stream, int* eof);

// Skips count rows of the current image as ppm_readppmrow would read them:
// a raw image in a regular file is skipped by seeking, any other is read
// into scratch, a row of width pixels. Malformed rows are reported as when
// read; rows skipped by seeking are not checked.
void ppm_skipppmrows(pm_stream* stream, rgb_pixel* scratch, int width, unsigned maxval, int format,
                     int count);

// The name the stream was opened with ("standard input" for "-"), for a
// program's own reports.
const char* pm_streamname(const pm_stream* stream);

// Whether the stream is a regular file, so that a second pm_openr of its
// name reads the same bytes and raw rows can be skipped by seeking.
bool pm_isregularfile(const pm_stream* stream);

// Makes an output stream write PNG instead of PPM: ppm_writeppminit and
// ppm_writeppmrow then encode a PNG of 8 bits a sample for maxval 255 or
// below and of 16 bits above (other maxvals are scaled to the full range).
// A PNG holds one picture.
void pm_writepng(pm_stream* stream);

// Opens the index-th full-size image (0 or 1; thumbnails are skipped) of an
// MPO file, as named by the MP index of its first JPEG, positioned for
// ppm_readppminit. A JPEG without an MP index, or with fewer full-size
// images, is reported. The file must be a regular file.
pm_stream* pm_openmpoimage(const char* name, int index);

// Which formats this build reads and writes, for --version.
const char* pm_formats();

// Writes text (not an image) on an output stream, such as a measurement.
void pm_writetext(pm_stream* stream, const char* text);

// Writes a PPM header: raw (P6) when force_plain is 0, plain (P3) otherwise.
// A stream may carry several images, one after another: a header can follow
// once the image before it is complete.
void ppm_writeppminit(pm_stream* stream, int width, int height, unsigned maxval, int force_plain);

// Writes one row in the form the header announced. A sample above maxval is
// reported rather than written.
void ppm_writeppmrow(pm_stream* stream, const rgb_pixel* row, int width, unsigned maxval,
                     int force_plain);

// Returns a buffer of count elements of size bytes (usable when count is 0).
// An overflowing size or a failed allocation is reported as out of memory.
// The buffer lives until the process ends (or pm_release_all).
void* pm_allocrow(int count, size_t size);

// Closes a stream. An output stream is flushed first; any write error, or an
// image with fewer rows written than its header announced, is reported, so a
// run never ends well with its output not written whole.
void pm_close(pm_stream* stream);

// Frees every stream and row the library handed out and forgets standard
// input's use, as at start-up. For hosts that run a program more than once in
// one process, such as the fuzzers, after a report ended a run early.
void pm_release_all();
