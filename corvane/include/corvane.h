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
// standard error and the process ends with status 1. Output written to
// standard output before a failure is flushed first, so a failed run keeps
// the rows it finished there; a file opened with pm_openw is written to a
// temporary file that replaces it only when pm_close succeeds, so a failure
// (or a signal) leaves the file as it was.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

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
constexpr int heif_format = 0x4845;  // "HE": a HEIF file starts with its ftyp box's size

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

// Sets the name reports begin with ("NAME: message"), which ppm_init takes
// from argv[0]: for a process of the program's that runs one part of its
// work, such as a pair of a batch.
void pm_setprogramname(const char* name);
const char* pm_programname();

// Sets the text that --help prints after the usage line (lines ending in a
// newline; the library keeps the pointer, so it must live for the run).
void pm_sethelp(const char* details);

// Makes the next pm_usage call print the help, as a lone --help does; for a
// program that also accepts --help among other arguments.
void pm_request_help();

// Prints "NAME: MESSAGE" on standard error and exits 1. The message is used
// as it stands; it is not a format string.
[[noreturn]] void pm_error(const char* message);

// As pm_error, with the message formatted as printf formats it.
[[noreturn]] void pm_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "NAME: MESSAGE" on standard error and goes on.
void pm_message(const char* message);
void pm_messagef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "NAME: warning: MESSAGE" on standard error and goes on, unless
// warnings are kept quiet (pm_setquiet) or the same warning was said
// before in this process; failures are never quiet.
void pm_warningf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void pm_setquiet(bool quiet);
bool pm_isquiet();

// What the program adds to --version's formats, such as the films it
// reads: called only when the version is printed (finding it out may load
// a module); to be set before ppm_init.
void pm_setversiondetails(const char* (*details)());

// Prints "NAME VERSION (formats)" on standard output and exits 0.
[[noreturn]] void pm_printversion();

// How an input that is not a regular file is kept for reading again.
enum pm_spool_mode {
  // Copied whole now: any number of streams may then read it, at once and
  // at any place (an MPO file's two views).
  pm_spool_whole,
  // The first stream opened on it copies what it reads as it goes; one more
  // stream then reads that copy and goes on with the input where the first
  // stopped (a measuring pass over a film's first frame, then the run).
  pm_spool_first_read,
};

// Makes the input name ("-" for standard input, a pipe, a FIFO) readable by
// later pm_openr calls as described above, through a temporary file that is
// removed from its folder at once (so nothing is left behind). Reports keep
// the input's own name ("standard input" for "-"). A regular file needs
// nothing and is left alone, as is a name that does not exist (pm_openr
// reports it). Asked again with pm_spool_whole for an input
// spooled from its first read, before any stream read it, copies it whole.
void pm_spoolinput(const char* name, pm_spool_mode mode);

// Opens a file for reading; "-" is standard input, which can be opened once
// unless it was spooled. A file that cannot be opened, or a directory, is
// reported with its name.
pm_stream* pm_openr(const char* name);

// The stream on standard output.
pm_stream* pm_stdout();

// Refuses an input (named as for pm_openr) that is the very file standard
// output is written to, before anything is read or written: writing would
// destroy it (anaglyph l.png r.png 1<>l.png). As cat refuses such a file.
void pm_refuseinputasoutput(const char* name);

// Removes the temporary files that a run writing name through pm_openw may
// have left when it was killed by a signal it could not catch (SIGKILL):
// for a program that ran that run in a process of its own.
void pm_removeleftovers(const char* name);

// A pipe inside the process, for a film's frames between a thread that
// decodes or encodes them and the run: a ring of capacity bytes that the
// writer and the reader copy into and out of, without the kernel's system
// call and copies every 64 KiB. Its two ends are descriptors that the
// library reads and writes as any other (pm_provideinput,
// pm_openwdescriptor); the program's own threads use the calls below, which
// act on a channel's end or on any descriptor as read(2), a full write(2)
// and close(2) would. False (errno set) when none can be made.
bool pm_openchannel(size_t capacity, int* read_end, int* write_end);
ssize_t pm_readdescriptor(int fd, void* to, size_t length);
bool pm_writedescriptor(int fd, const void* data, size_t length);
void pm_closedescriptor(int fd);

// Makes the next pm_openr(name) read descriptor fd instead of opening the
// name: a pipe or a channel that another part of the program writes (a film's frames,
// decoded), read under the film's name so that reports name it. It is a
// pipe to pm_spoolinput too. The descriptor becomes the library's.
void pm_provideinput(const char* name, int fd);

// An output stream on a descriptor of the program's (a pipe to a film's
// encoder), written as it is, named name in reports; pm_close closes it.
pm_stream* pm_openwdescriptor(int fd, const char* name);

// The descriptor of a stream: for a writer that writes and seeks a file
// output of pm_openw itself (a film's muxer); the stream's own buffer must
// then stay empty, and pm_close puts the file in place as ever.
int pm_descriptor(const pm_stream* stream);

// Opens a file for writing; "-" is standard output. The file is written as
// a new temporary file in its folder (a symbolic link is followed to its
// target), which pm_close renames over it once everything was written;
// until then, and after any failure, the file stays as it was. A replaced
// file keeps its permission bits; a new one gets those of any new file
// (0666 less the umask). A device or FIFO is written to directly.
pm_stream* pm_openw(const char* name);

// Whether the stream's descriptor is a terminal.
bool pm_isterminal(const pm_stream* stream);

// Reads the header of the first image in the stream, whatever its name: PBM,
// PGM, PPM, JPEG (maxval 255) or PNG (maxval 255, or 65535 for 16 bits).
// Width and height fit in an int (0 is allowed in PNM), maxval is in
// 1..65535 (PBM reports 1). Any malformed or truncated header is reported.
void ppm_readppminit(pm_stream* stream, int* width, int* height, unsigned* maxval, int* format);

// Reads the next row into width pixels. The arguments must be those the
// header gave. PGM grey g becomes (g, g, g); PBM white is (1, 1, 1) and black
// (0, 0, 0). A sample above maxval, garbage in a plain raster or a file that
// ends early is reported; no sample above maxval is ever delivered. With the
// last row, what ends the image is read and checked too: a JPEG's end
// marker, a PNG's chunks up to IEND with their checksums and the end of its
// compressed data.
void ppm_readppmrow(pm_stream* stream, rgb_pixel* row, int width, unsigned maxval, int format);

// The same, for a thread of the program's that reads one stream while
// others read theirs: a failure is not reported but kept in the stream,
// and false returned; pm_reportfailure then reports it, on the thread that
// may end the run. Streams are independent; one stream is read by one
// thread at a time.
bool ppm_tryreadppmrow(pm_stream* stream, rgb_pixel* row, int width, unsigned maxval, int format);
[[noreturn]] void pm_reportfailure(const pm_stream* stream);

// Rows of 8-bit samples packed three bytes a pixel (red, green, blue), for
// images whose maxval is at most 255: a third of the memory of rgb_pixel
// rows, and no widening where the file holds its samples so (raw PPM). Other
// formats are read as rgb_pixel rows and packed. The checks and reports are
// those of ppm_readppmrow.
void ppm_readpackedrow(pm_stream* stream, unsigned char* row, int width, unsigned maxval,
                       int format);
// The same for a thread of the program's, as ppm_tryreadppmrow is.
bool ppm_tryreadpackedrow(pm_stream* stream, unsigned char* row, int width, unsigned maxval,
                          int format);

// A packed row widened into width pixels.
void pm_widenpackedrow(const unsigned char* packed, rgb_pixel* row, int width);

// Packed rows read by their place in the file, several threads at once: for
// a raw 8-bit PPM or PGM (maxval at most 255) read from a regular file,
// whose rows all take the same bytes. ppm_readpackedrowsat reads count rows
// from row first on (counted from the top of the picture, whatever was read
// in turn) into rows, count * 3 * width bytes, and leaves the stream as it
// was. Nothing is reported: it is false when the file ends before the last
// of them or a sample exceeds maxval, and reading the rows in turn then
// reports the fault as it always does.
bool ppm_canreadrowsat(const pm_stream* stream);
bool ppm_readpackedrowsat(const pm_stream* stream, int first, int count, unsigned char* rows);

// After the last row of an image: tells whether the stream ends there
// (*eof = 1) or holds another image, of any format, whose header
// ppm_readppminit then reads (*eof = 0); whitespace between PNM images is
// skipped. Asking before the last row was read (or skipped) is reported.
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

// A short name of a format code for reports: "raw PPM", "JPEG", "PNG".
const char* pm_formatname(int format);

// The most bytes one picture may take when its format makes the decoder
// hold it whole (progressive JPEGs, interlaced PNGs): 1 GiB unless set.
// A picture that needs more is refused with a report naming its size,
// followed by how_to_raise when that is not null.
void pm_setmemorylimit(size_t bytes, const char* how_to_raise);
size_t pm_memorylimit();

// The signals that end a run, on which the library removes a temporary
// output: those whose default is to end the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF). SIGXFSZ is ignored, so that a write past a file size limit is
// an error like any other.
void pm_endingsignals(sigset_t* set);

// Starts run(context) on a new thread of the program's own, with a small
// stack (1 MiB) and the signals that end a run held back there, so that the library handles them on
// the first thread, where a temporary output is removed safely. Returns 0, or the error number.
// Every thread of a program that writes with pm_openw must be started so (or hold those signals
// back itself).
int pm_startthread(pthread_t* thread, void* (*run)(void*), void* context);

// How many threads the library may use for one stream's work (deflating a
// PNG's bands): 1 unless set; the output is the same for any number.
void pm_setthreads(int threads);
int pm_threads();

// Whether the stream is a regular file, so that a second pm_openr of its
// name reads the same bytes and raw rows can be skipped by seeking.
bool pm_isregularfile(const pm_stream* stream);

// Makes an output stream write PNG instead of PPM: ppm_writeppminit and
// ppm_writeppmrow then encode a PNG of 8 bits a sample for maxval 255 or
// below and of 16 bits above (other maxvals are scaled to the full range).
// A PNG holds one picture.
void pm_writepng(pm_stream* stream);

// Makes an output stream write a JPEG instead, at quality 1..100: 8 bits a
// sample (other maxvals scaled to 0..255 with rounding), no chroma
// subsampling (4:4:4), baseline, with optimised Huffman tables where the
// picture's DCT coefficients (6 bytes a pixel) fit the memory limit, else
// the standard tables. A JPEG holds one picture.
void pm_writejpeg(pm_stream* stream, int quality);

// Gives an output stream, before its header, the EXIF and ICC profile of
// an input's current picture (a JPEG's; other inputs have none), for a JPEG
// or PNG output to carry: the orientation tag says 1 where the input's rows
// were turned as it said, the pixel size tags the output's size, the
// thumbnail is dropped, and with drop_gps the GPS block is wiped. PPM
// output carries nothing.
void pm_copymetadata(pm_stream* out, const pm_stream* in, bool drop_gps);

// Opens the index-th full-size image (0 or 1; thumbnails are skipped) of an
// MPO file, as named by the MP index of its first JPEG, positioned for
// ppm_readppminit. A JPEG without an MP index, or with fewer full-size
// images, is reported. The file must be a regular file or spooled whole.
pm_stream* pm_openmpoimage(const char* name, int index);

// Whether name is a JPEG with an MP index (an MPO file), by its content;
// false for anything that cannot be read without consuming it (a pipe that
// was not spooled) or cannot be opened.
bool pm_ismpofile(const char* name);

// Whether name holds both views of a stereo pair, by its content: an MPO
// file, a LIF file (Leia's: a JPEG, then the right view and Leia's blocks
// and trailer, but no MP index), or a HEIF file with a stereo pair group or
// exactly two top-level pictures of one size. False as pm_ismpofile is.
bool pm_isstereofile(const char* name);

// Opens view index (0 the left, 1 the right) of such a file, positioned for
// ppm_readppminit. A file that is none of them is reported, and so is one
// whose JPEGs only follow each other with nothing to say which are the
// views, or a LIF cut short (before anything is read of either view). The
// file must be a regular file or spooled whole. A LIF's right view may be
// of another size than its left (pm_scaleimage).
pm_stream* pm_openstereoview(const char* name, int index);

// Where a stereo file states how its pair is meant to be shown (an Apple
// spatial photo's horizontal disparity adjustment): true with the share of
// the width the views are to be moved apart, the left view left and the
// right view right by half each, as an offset moves them. False for a file
// that states none, or is no stereo file.
bool pm_stereofileoffset(const char* name, double* share_of_width);

// How a JPS file (a JPEG holding both views, with a stereo descriptor in
// an APP3 "_JPSJPS_" segment) lays out its views.
struct pm_jpslayout {
  bool stereo = false;        // the descriptor says a stereo pair side by side or over and under
  bool side_by_side = false;  // else over and under
  bool left_first = false;    // the left view in the left (upper) half; JPS's own default is not
  bool half = false;          // each view squeezed to half its width (height)
};

// Reads the descriptor of a JPEG file (a regular file or a spool); false
// where it has none.
bool pm_readjpslayout(const char* name, pm_jpslayout* layout);

// After ppm_readppminit, before any row: delivers the image at width x
// height, each row made bilinearly from the two stored rows around it (two
// stored rows of memory), with the samples rounded.
void pm_scaleimage(pm_stream* stream, int width, int height);

// An MPO file (CIPA DC-007) of a stereo pair being written: each view is
// written as a JPEG on a stream of its own (pm_mpoview: pm_copymetadata,
// the header and the rows as on any output), held in memory, and
// pm_closempowriter writes the file (nullptr or "-": standard output) as
// pm_close writes one: the left view's JPEG with an MP index naming both
// pictures as a stereo pair, then the right view's.
struct pm_mpowriter;
pm_mpowriter* pm_openmpowriter(const char* name);
pm_stream* pm_mpoview(pm_mpowriter* writer, int index, int quality);
void pm_closempowriter(pm_mpowriter* writer);

// Whether a JPEG's EXIF orientation is applied: a picture to be shown
// turned or mirrored is then delivered as it is to be shown (decoded whole
// first, 3 bytes a pixel, within the memory limit), its width and height
// swapped for a quarter turn. On by default.
void pm_applyorientation(bool apply);

// JPEGs opened from now on are decoded at 1/denominator of their size (1,
// 2, 4 or 8: libjpeg's scaled IDCT, several times faster), for a pass
// that looks only at coarse samples; 1 again for the pictures themselves.
void pm_setjpegreduction(int denominator);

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

// Writes one packed row (maxval at most 255) in the form the header
// announced: a raw PPM row is copied as it stands, any other form goes
// through ppm_writeppmrow. A sample above maxval is reported.
void ppm_writepackedrow(pm_stream* stream, const unsigned char* row, int width, unsigned maxval);

// Returns a buffer of count elements of size bytes (usable when count is 0).
// An overflowing size (the product is checked) or a failed allocation is
// reported as out of memory. The buffer lives until pm_freerow, the
// process's end or pm_release_all.
void* pm_allocrow(size_t count, size_t size);

// Frees a buffer from pm_allocrow; nullptr is allowed.
void pm_freerow(void* row);

// Closes a stream. An output stream is flushed first; any write error, or an
// image with fewer rows written than its header announced, is reported, so a
// run never ends well with its output not written whole. A file output is
// put in place here.
void pm_close(pm_stream* stream);

// Frees every stream and row the library handed out, removes temporary
// output files, and forgets standard input's use and the spools, as at
// start-up. For hosts that run a program more than once in one process,
// such as the fuzzers, after a report ended a run early.
void pm_release_all();

// Runs hook(context) when a report ends the run, before the library's own
// cleanup and the report's line: for a program to stop its threads, which
// may be using rows the library is about to free. Up to 16 hooks, run
// last first, each at most once; pm_no_longer_on_failure takes one back
// when what it stops has stopped by itself.
void pm_on_failure(void (*hook)(void* context), void* context);
void pm_no_longer_on_failure(void (*hook)(void* context), void* context);
