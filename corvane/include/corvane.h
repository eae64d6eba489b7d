// corvane: a small streaming reader and writer of pictures: PBM, PGM, PPM,
// JPEG, PNG and HEIF, the stereo files that hold two of them (MPO, LIF, JPS,
// spatial HEIC), and row sources and sinks a program supplies (a film's
// decoder and encoder).
//
// Synopsis
//   pm_context* ctx = pm_newcontext();
//   pm_stream* in = nullptr;
//   pm_header h;
//   if (pm_openread(ctx, "picture.pgm", &in) != pm_ok ||
//       ppm_readheader(in, &h) != pm_ok) { puts(pm_failure(ctx)); ... }
//   rgb_pixel* row = nullptr;
//   pm_allocrows(ctx, h.width, sizeof(rgb_pixel), (void**)&row);
//   for (int y = 0; y < h.height; ++y)
//     if (ppm_readrow(in, row, h.width) != pm_ok) break;
//   pm_closestream(in);
//   pm_freecontext(ctx);
//
// Every input of any family is delivered as rows of rgb_pixel (or packed
// 8-bit rows). Every call that can fail returns a pm_status; the first
// failure's line ("NAME: what is wrong", without the program's name) is
// kept on the context until pm_clearfailure, and the library itself never
// prints or ends the process: a program's command line does that
// (corvane_cli.h). Warnings go to the context's warning handler.
//
// Threads: a context may be used from several threads at once where a call
// says so; two contexts never touch each other. A stream is used by one
// thread at a time; streams of one context may be read on threads of their
// own at once. What every call allows is said with it.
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
// A row source's frames (a film's): 8-bit RGB rows.
constexpr int row_source_format = 0x5253;  // "RS"

// The largest maxval the formats allow: samples are at most two bytes.
constexpr unsigned pm_max_maxval = 65535;

// Space, tab, LF, VT, FF and CR: whitespace in every PNM header and plain
// raster, and the characters atoi skips in the C locale.
constexpr bool pm_is_space_char(unsigned c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The room a failure's line may take: two of the longest paths the system
// takes (PATH_MAX) and what is wrong with them.
constexpr size_t pm_message_bytes = 2 * 4096 + 1024;

// What a call says of itself. Every failure also leaves its line on the
// context (pm_failure).
enum pm_status : int {
  pm_ok = 0,
  pm_bad_input = 1,    // an input that is malformed, cut short or not what it should be
  pm_io_error = 2,     // a file that cannot be opened, read, made or replaced
  pm_no_memory = 3,    // out of memory, or past the memory limit
  pm_unsupported = 4,  // what this build cannot read or write (a codec left out)
  pm_misuse = 5,       // a call out of order or with arguments its stream does not have
};

// A short name of a status, for a program's own messages: "bad input".
const char* pm_statusname(pm_status status);

// ----------------------------------------------------------------------
// The context: the settings of a use of the library, its memory budget,
// the inputs it keeps for reading again, and its first failure.

struct pm_context;

// A context with the default settings; nullptr when there is no memory.
pm_context* pm_newcontext();

// Frees the context. Its streams must be closed first.
void pm_freecontext(pm_context* ctx);

// The first failure's line since the context was made or last cleared
// (empty where none), and its status. Any thread; the line stays valid
// until pm_clearfailure.
const char* pm_failure(const pm_context* ctx);
pm_status pm_failurestatus(const pm_context* ctx);

// A line that says how the failure came about, said before it (empty for
// none): "a.ppm is 8x4 raw PPM maxval 255; b.ppm is 8x4 raw PPM maxval 1"
// before "Pictures are not of same size and format".
const char* pm_failurecause(const pm_context* ctx);

// Forgets the failure: for a caller that handled it and goes on.
void pm_clearfailure(pm_context* ctx);

// Records a failure of the program's own on the context, if it has none
// yet (formatted as printf formats), and returns status. Any thread.
pm_status pm_fail(pm_context* ctx, pm_status status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The same, with the line that says how it came about.
pm_status pm_failbecause(pm_context* ctx, pm_status status, const char* cause, const char* format,
                         ...) __attribute__((format(printf, 4, 5)));

// Warnings: handler(user, line) receives each warning's line once per
// context ("NAME: what is odd"), unless the context is quiet; none is
// received until a handler is set. Any thread; the handler may be called
// on any thread that uses the context, one call at a time.
void pm_sethandler(pm_context* ctx, void (*handler)(void* user, const char* line), void* user);
void pm_setquiet(pm_context* ctx, bool quiet);
bool pm_isquiet(const pm_context* ctx);
void pm_warn(pm_context* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The most memory a use of the context may hold at once: the rows it
// allocates and every picture its decoders hold whole (progressive JPEGs,
// interlaced PNGs, HEIF pictures, a film's frames in flight); 1 GiB unless
// set. A failure past it ends with how_to_raise when that is not null (the
// library keeps the pointer). Before any stream is opened.
void pm_setmemorylimit(pm_context* ctx, size_t bytes, const char* how_to_raise);
size_t pm_memorylimit(const pm_context* ctx);

// Takes bytes of the context's memory budget for what a program holds
// itself (a film's frames); pm_no_memory, with its line, where they would
// pass the limit (what names what they are for). Any thread.
pm_status pm_takememory(pm_context* ctx, uint64_t bytes, const char* what);
void pm_givebackmemory(pm_context* ctx, uint64_t bytes);

// How many threads the library may use for one stream's work (deflating a
// PNG's bands): 1 unless set; the output is the same for any number.
void pm_setthreads(pm_context* ctx, int threads);
int pm_threads(const pm_context* ctx);

// Whether a JPEG's EXIF orientation is applied: a picture to be shown
// turned or mirrored is then delivered as it is to be shown (decoded whole
// first, 3 bytes a pixel, within the memory limit), its width and height
// swapped for a quarter turn. On by default. Before streams are opened.
void pm_applyorientation(pm_context* ctx, bool apply);

// ----------------------------------------------------------------------
// Rows.

// Allocates count elements of size bytes (count may be 0) within the
// context's memory budget: pm_no_memory where the product overflows, the
// budget is passed or the system has none. Any thread.
pm_status pm_allocrows(pm_context* ctx, size_t count, size_t size, void** row);

// The same, as a typed pointer.
template <typename element_t>
pm_status pm_allocrows(pm_context* ctx, size_t count, element_t** row) {
  void* p = nullptr;
  const pm_status s = pm_allocrows(ctx, count, sizeof(element_t), &p);
  *row = static_cast<element_t*>(p);
  return s;
}

// Frees rows from pm_allocrows; nullptr is allowed. Any thread.
void pm_freerows(pm_context* ctx, void* row);

// ----------------------------------------------------------------------
// Streams.

// An open picture stream, for reading or for writing.
struct pm_stream;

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
// later pm_openread calls as described above, through a temporary copy that
// is removed from its folder at once (so nothing is left behind), within
// the memory limit's size. Reports keep the input's own name ("standard
// input" for "-"). A regular file needs nothing and is left alone, as is a
// name that does not exist (pm_openread reports it). Asked again with
// pm_spool_whole for an input spooled from its first read, before any
// stream read past the copy, copies the rest. The context's thread.
pm_status pm_spoolinput(pm_context* ctx, const char* name, pm_spool_mode mode);

// Opens a file for reading; "-" is standard input, which can be opened once
// unless it was spooled. The context's thread.
pm_status pm_openread(pm_context* ctx, const char* name, pm_stream** stream);

// A program's own source of rows, read as any picture stream: each frame
// is asked for with begin_frame (*ended at the source's end: no frame), its
// rows with read_row (8-bit RGB, 3 * width bytes), in turn; a failure is
// said by returning false with the reason in why (size bytes); close is
// called as the stream is freed. The source belongs to the caller.
struct pm_rowsource {
  bool (*begin_frame)(void* state, int* width, int* height, bool* ended, char* why, size_t size);
  bool (*read_row)(void* state, unsigned char* row, char* why, size_t size);
  void (*close)(void* state);
  // Optional (nullptr): the next row itself, valid until the next frame
  // begins, instead of a copy of it.
  const unsigned char* (*lend_row)(void* state) = nullptr;
};
pm_status pm_openrowsource(pm_context* ctx, const char* name, const pm_rowsource* source,
                           void* state, pm_stream** stream);

// A program's own source of bytes, read as a file's would be (not
// seekable): read gives up to length bytes, 0 at the end, or -1 with why
// filled in; close (may be nullptr) is called once the stream is freed,
// and also when opening fails.
struct pm_bytesource {
  ssize_t (*read)(void* state, unsigned char* to, size_t length, char* why, size_t size);
  void (*close)(void* state);
};
pm_status pm_openbytesource(pm_context* ctx, const char* name, const pm_bytesource* source,
                            void* state, pm_stream** stream);

// An output kept in memory: written as any output, then closed with
// pm_closememorywrite, which gives its bytes to the caller (to be freed
// with free; nullptr and 0 on a failure, with the stream freed either way).
pm_status pm_openmemorywrite(pm_context* ctx, const char* name, pm_stream** stream);
pm_status pm_closememorywrite(pm_stream* stream, unsigned char** bytes, size_t* size);

// A program's own sink of rows: each frame's header, then its rows (8-bit
// RGB), as they are written, and end once the stream is closed well; false
// with why filled in for a failure.
struct pm_rowsink {
  bool (*begin_frame)(void* state, int width, int height, char* why, size_t size);
  bool (*write_row)(void* state, const unsigned char* row, char* why, size_t size);
  bool (*end)(void* state, char* why, size_t size);
};
pm_status pm_openrowsink(pm_context* ctx, const char* name, const pm_rowsink* sink, void* state,
                         pm_stream** stream);

// The context's stream on standard output (made on the first call).
pm_status pm_openstdout(pm_context* ctx, pm_stream** stream);

// Refuses an input (named as for pm_openread) that is the very file standard
// output is written to, before anything is read or written: writing would
// destroy it (anaglyph l.png r.png 1<>l.png). As cat refuses such a file.
pm_status pm_refuseinputasoutput(pm_context* ctx, const char* name);

// Opens a file for writing; "-" is standard output. The file is written as
// a new temporary file in its folder (a symbolic link is followed to its
// target), unnamed where the file system allows, which pm_closestream puts
// over it once everything was written; until then, and after any failure or
// signal that ends the run, the file stays as it was and nothing is left
// beside it. A replaced file keeps its permission bits; a new one gets those
// of any new file (0666 less the umask). A device or FIFO is written to
// directly. The context's thread.
pm_status pm_openwrite(pm_context* ctx, const char* name, pm_stream** stream);

// Removes the temporary files that a run writing name through pm_openwrite
// may have left when it was killed where the file system has no unnamed
// files: for a program that ran that run in a process of its own.
void pm_removeleftovers(const char* name);

// Closes a stream. An output stream is flushed first; any write error, or an
// image with fewer rows written than its header announced, is a failure, so
// a run never ends well with its output not written whole; a file output
// is put in place here. Either way the stream is freed.
pm_status pm_closestream(pm_stream* stream);

// Frees a stream without putting an output in place: a run that failed.
void pm_abandonstream(pm_stream* stream);

// The context a stream belongs to.
pm_context* pm_streamcontext(const pm_stream* stream);

// The name the stream was opened with ("standard input" for "-").
const char* pm_streamname(const pm_stream* stream);

// Whether the stream's descriptor is a terminal.
bool pm_isterminal(const pm_stream* stream);

// Whether the stream is a regular file, so that a second pm_openread of
// its name reads the same bytes and raw rows can be skipped by seeking.
bool pm_isregularfile(const pm_stream* stream);

// A stream read on a thread of its own, ahead of its use, keeps its
// failures to itself (its calls return their status, but the context's
// line stays as it was); pm_streamstatus puts the stream's failure on the
// context, on the thread that uses the rows, when their turn comes. So a
// run says the failure it met first in order, whatever the threads did.
void pm_keepfailures(pm_stream* stream, bool keep);
pm_status pm_streamstatus(pm_stream* stream);

// The descriptor of a file output of pm_openwrite, for a writer that writes
// and seeks it itself (a film's muxer); the stream's own buffer must then
// stay empty, and pm_closestream puts the file in place as ever.
int pm_descriptor(const pm_stream* stream);

// ----------------------------------------------------------------------
// Reading.

struct pm_header {
  int width = 0;  // fits an int; 0 is allowed in PNM
  int height = 0;
  unsigned maxval = 0;  // 1..65535 (PBM reports 1)
  int format = 0;
};

// Before the header: a JPEG is decoded at 1/denominator of its size (1, 2,
// 4 or 8: libjpeg's scaled IDCT, several times faster), for a pass that
// looks only at coarse samples.
void pm_reducejpeg(pm_stream* stream, int denominator);

// Reads the header of the next image in the stream, whatever its name:
// PBM, PGM, PPM, JPEG (maxval 255), PNG (maxval 255, or 65535 for 16 bits),
// HEIF, or a row source's frame. Any malformed or truncated header fails.
pm_status ppm_readheader(pm_stream* stream, pm_header* header);

// Reads the next row into width pixels (the header's width). PGM grey g
// becomes (g, g, g); PBM white is (1, 1, 1) and black (0, 0, 0). A sample
// above maxval, garbage in a plain raster or a file that ends early fails;
// no sample above maxval is ever delivered. With the last row, what ends
// the image is read and checked too: a JPEG's end marker, a PNG's chunks up
// to IEND with their checksums and the end of its compressed data.
pm_status ppm_readrow(pm_stream* stream, rgb_pixel* row, int width);

// The same into a packed row: 8-bit samples three bytes a pixel, for images
// whose maxval is at most 255 (3 * width bytes): a third of the memory of
// pixel rows, and no widening where the file holds its samples so (raw PPM).
pm_status ppm_readpackedrow(pm_stream* stream, unsigned char* row, int width);

// The same, without a copy where the stream can lend its rows (a program's
// row source that does): *row is then the source's own, valid until the
// next frame begins; else the row is read into room and *row is room.
pm_status ppm_lendpackedrow(pm_stream* stream, unsigned char* room, int width,
                            const unsigned char** row);

// Whether ppm_lendpackedrow lends the stream's rows rather than reading
// them (a program's row source that lends): a row then costs nothing to
// take.
bool ppm_lendsrows(const pm_stream* stream);

// A packed row widened into width pixels.
void pm_widenpackedrow(const unsigned char* packed, rgb_pixel* row, int width);

// Packed rows read by their place in the file, several threads at once: for
// a raw 8-bit PPM or PGM (maxval at most 255) read from a regular file,
// whose rows all take the same bytes. ppm_readpackedrowsat reads count rows
// from row first on (counted from the top of the picture, whatever was read
// in turn) into rows, count * 3 * width bytes, and leaves the stream as it
// was. Nothing is recorded: it is false when the file ends before the last
// of them or a sample exceeds maxval, and reading the rows in turn then
// fails as it always does. Any thread.
bool ppm_canreadrowsat(const pm_stream* stream);
bool ppm_readpackedrowsat(const pm_stream* stream, int first, int count, unsigned char* rows);

// After the last row of an image: tells whether the stream ends there
// (*another false) or holds another image, of any format, whose header
// ppm_readheader then reads; whitespace between PNM images is skipped.
pm_status ppm_nextimage(pm_stream* stream, bool* another);

// Skips count rows of the current image as ppm_readrow would read them: a
// raw image in a regular file is skipped by seeking, any other is read.
// Malformed rows fail as when read; rows skipped by seeking are not checked.
pm_status ppm_skiprows(pm_stream* stream, int count);

// After ppm_readheader, before any row: delivers the image at width x
// height, each row made bilinearly from the two stored rows around it (two
// stored rows of memory), with the samples rounded.
pm_status pm_scaleimage(pm_stream* stream, int width, int height);

// A short name of a format code for reports: "raw PPM", "JPEG", "PNG".
const char* pm_formatname(int format);

// Which formats this build reads and writes, for --version.
const char* pm_formats();

// ----------------------------------------------------------------------
// Stereo files: both views of a pair in one file, known by content. Only
// what can be read again is looked into: a regular file, or a spool.

// Whether name holds both views of a stereo pair, by its content: an MPO
// file whose MP index names two views, a LIF file (its trailer's region),
// or a HEIF file with a stereo pair group or exactly two top-level pictures
// of one size. A JPEG or HEIF input that is not a regular file is spooled
// whole for the look. False for anything else.
bool pm_isstereofile(pm_context* ctx, const char* name);

// Opens view index (0 the left, 1 the right) of such a file, positioned for
// ppm_readheader; a file that is none of them, whose pieces do not say which
// are the views, or whose region is damaged, fails before anything is read
// of either view. A LIF's right view may be of another size than its left
// (pm_scaleimage).
pm_status pm_openstereoview(pm_context* ctx, const char* name, int index, pm_stream** stream);

// Where a stereo file states how its pair is meant to be shown (an Apple
// spatial photo's horizontal disparity adjustment): true with the share of
// the width the views are to be moved apart, the left view left and the
// right view right by half each, as an offset moves them. False for a file
// that states none, or is no stereo file.
bool pm_stereofileoffset(pm_context* ctx, const char* name, double* share_of_width);

// Whether the file holds one view and its depth map (a LIF of one view,
// LIF 5's): pm_openstereoview then opens the view as 0, and
// pm_opendepthmap the map, its lighter values nearer.
bool pm_isdepthfile(pm_context* ctx, const char* name);
pm_status pm_opendepthmap(pm_context* ctx, const char* name, pm_stream** stream);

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
bool pm_readjpslayout(pm_context* ctx, const char* name, pm_jpslayout* layout);

// ----------------------------------------------------------------------
// Writing.

// Makes an output stream write PNG instead of PPM: 8 bits a sample for
// maxval 255 or below and 16 bits above (other maxvals are scaled to the
// full range). A PNG holds one picture. Before the header.
pm_status pm_writepng(pm_stream* stream);

// Makes an output stream write a JPEG instead, at quality 1..100: 8 bits a
// sample (other maxvals scaled to 0..255 with rounding), no chroma
// subsampling (4:4:4), baseline, with optimised Huffman tables where the
// picture's DCT coefficients (6 bytes a pixel) fit the memory limit, else
// the standard tables. A JPEG holds one picture. Before the header.
pm_status pm_writejpeg(pm_stream* stream, int quality);

// Gives an output stream, before its header, the EXIF and ICC profile of
// an input's current picture (a JPEG's; other inputs have none), for a JPEG
// or PNG output to carry: the orientation tag says 1 where the input's rows
// were turned as it said, the pixel size tags the output's size, the
// thumbnail is dropped, and with drop_gps the GPS block is wiped. PPM
// output carries nothing.
pm_status pm_copymetadata(pm_stream* out, const pm_stream* in, bool drop_gps);

// Writes a PPM header (or the PNG's, the JPEG's, a sink's frame): raw (P6)
// when plain is false, plain (P3) otherwise. A stream may carry several
// images, one after another: a header can follow once the image before it
// is complete.
pm_status ppm_writeheader(pm_stream* stream, int width, int height, unsigned maxval, bool plain);

// Writes one row of width pixels in the form the header announced. A sample
// above maxval fails rather than being written.
pm_status ppm_writerow(pm_stream* stream, const rgb_pixel* row, int width);

// Writes one packed row (maxval at most 255): a raw PPM row is copied as it
// stands, any other form goes through ppm_writerow.
pm_status ppm_writepackedrow(pm_stream* stream, const unsigned char* row, int width);

// Writes text (not an image) on an output stream, such as a measurement.
pm_status pm_writetext(pm_stream* stream, const char* text);

// An MPO file (CIPA DC-007) of a stereo pair being written: each view is
// written as a JPEG on a stream of its own (pm_mpoview: pm_copymetadata,
// the header and the rows as on any output), held in memory, and
// pm_closempowriter writes the file (nullptr or "-": standard output) as
// pm_closestream writes one: the left view's JPEG with an MP index naming
// both pictures as a stereo pair, then the right view's.
struct pm_mpowriter;
pm_status pm_openmpowriter(pm_context* ctx, const char* name, pm_mpowriter** writer);
pm_status pm_mpoview(pm_mpowriter* writer, int index, int quality, pm_stream** view);
pm_status pm_closempowriter(pm_mpowriter* writer);
void pm_abandonmpowriter(pm_mpowriter* writer);

// A wiggle picture: an animation of a pair's views (or of views between
// them) shown in turn, forward and back (frames 0 to frames - 1, then
// frames - 2 down to 1), looping for ever, each frame delay_ms long. Each frame's rows are handed in as
// they come (pm_animationrow, any order, samples of maxval scaled to 8
// bits) and held whole, 3 bytes a pixel a frame, within the memory limit;
// pm_closeanimation encodes them and writes the file (nullptr or "-":
// standard output) as pm_closestream writes one. A GIF has one palette
// for all its frames, so that what stays still keeps its colour; a WebP is
// lossy at quality (1 to 100). The context's thread.
enum pm_animationformat { pm_animation_gif, pm_animation_webp };
struct pm_animation;
pm_status pm_openanimation(pm_context* ctx, const char* name, pm_animationformat format, int width,
                           int height, int frames, int delay_ms, int quality,
                           pm_animation** animation);
pm_status pm_animationrow(pm_animation* animation, int frame, int y, const rgb_pixel* row,
                          unsigned maxval);
pm_status pm_closeanimation(pm_animation* animation);
void pm_abandonanimation(pm_animation* animation);

// ----------------------------------------------------------------------
// Threads and signals: process-wide.

// The signals that end a run, on which the library removes a temporary
// output: those whose default is to end the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF). SIGXFSZ is ignored, so that a write past a file size limit is
// an error like any other.
void pm_endingsignals(sigset_t* set);

// Starts run(context) on a new thread of the program's own, with a small
// stack (1 MiB) and the signals that end a run held back there, so that
// they are handled on the first thread, where a temporary output is
// removed safely. Returns 0, or the error number. Every thread of a program
// that writes with pm_openwrite must be started so (or hold those signals
// back itself).
int pm_startthread(pthread_t* thread, void* (*run)(void*), void* context);
