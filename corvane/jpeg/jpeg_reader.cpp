// JPEG input through libjpeg-turbo's scanline interface: a few rows at a
// time for baseline files (progressive ones libjpeg buffers whole, within
// the library's memory limit). libjpeg's errors come back as a status:
// each call that may fail runs in a small C-style function holding the
// setjmp frame and no C++ objects, so a longjmp skips no destructor. Its
// warnings (damaged data it can decode past) go to standard error as
// warnings.
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context/report_text.h"
#include "files/image_reader.h"
#include "files/memory_limit.h"
#include "files/pixel_bytes.h"
#include "files/stream.h"
#include "jpeg/jpeg.h"
#include "mpo_and_exif/exif.h"

#if defined(CORVANE_WITH_JPEG)

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h: the message codes, to tell warnings apart.
#include <jerror.h>

namespace {

// A progressive JPEG is decoded scan by scan, and a small file can repeat a
// scan many thousands of times, each costing a pass over the whole picture;
// real files have about ten. libjpeg-turbo's own tools take 500 as the most
// (djpeg -maxscans), and so does this reader.
constexpr int jpeg_scan_limit = 500;

// libjpeg's state once jpeg_start_decompress is done (DSTATE_SCANNING of its
// internal header).
constexpr int decompress_scanning_state = 205;

struct jpeg_decoder {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  jpeg_source_mgr source;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool message_in_stream;  // the stream recorded the failure itself
  pm_stream* stream;
  unsigned char* bytes;  // one decoded row, 3 bytes a pixel
  long warnings;
  char first_warning[JMSG_LENGTH_MAX];
  // A picture shown turned or mirrored is decoded whole first (3 bytes a
  // pixel), then served in the order it is shown in.
  int orientation;
  unsigned char* whole;
  int stored_width, stored_height;
  jpeg_progress_mgr progress;
  // The file ended where the end marker was due, and one was made up for
  // libjpeg: all is well if no image data was missing.
  bool end_marker_made_up;
};

// Whether EXIF orientations are applied, and the scale JPEGs are decoded
// at (the library's settings).

jpeg_decoder* decoder_of(j_common_ptr info) {
  return reinterpret_cast<jpeg_decoder*>(reinterpret_cast<char*>(info) -
                                         offsetof(jpeg_decoder, info));
}

[[noreturn]] void on_error(j_common_ptr info) {
  jpeg_decoder* d = decoder_of(info);
  info->err->format_message(info, d->message);
  std::longjmp(d->jump, 1);
}

// Warnings (level -1) are damaged data that libjpeg decodes past: the first
// is kept and the rest counted, to be shown once the picture was decoded
// (a picture that then fails has only its error reported). But where the
// data stops (a marker or the file's end inside the image data), libjpeg
// would make up the rest of the picture, which a small file can declare as
// billions of pixels: that is an error. Trace messages (levels 0 and up)
// are ignored.
void on_message(j_common_ptr info, int level) {
  if (level >= 0) return;
  jpeg_decoder* d = decoder_of(info);
  if (info->err->msg_code == JWRN_HIT_MARKER && d->end_marker_made_up) {
    // The data the decoder still needed is not in the file.
    std::snprintf(d->message, sizeof d->message, "file ends inside the JPEG data");
    std::longjmp(d->jump, 1);
  }
  if (info->err->msg_code == JWRN_HIT_MARKER || info->err->msg_code == JWRN_JPEG_EOF)
    on_error(info);
  if (d->warnings++ == 0) info->err->format_message(info, d->first_warning);
}

void count_scans(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number <= jpeg_scan_limit) return;
  jpeg_decoder* d = decoder_of(info);
  std::snprintf(d->message, sizeof d->message,
                "more than %d scans (jpeg_scan_limit, as libjpeg's tools have it; real "
                "progressive JPEGs have about 10)",
                jpeg_scan_limit);
  std::longjmp(d->jump, 1);
}

// Where a file may end without its end marker, libjpeg is given one: the
// Huffman decoder then says whether it still needed data (a warning that is
// an error here), so a Huffman-coded picture qualifies at any point; an
// arithmetic-coded one gives no such word and qualifies only once every row
// was decoded.
bool may_end_here(const jpeg_decompress_struct& info) {
  if (!info.arith_code) return true;
  return info.global_state >= decompress_scanning_state &&
         info.output_scanline >= info.output_height;
}

constexpr JOCTET made_up_end_marker[2] = {0xff, JPEG_EOI};

void source_init(j_decompress_ptr) {}

// Hands libjpeg what the stream's buffer holds; a file that ends inside the
// JPEG data is an error, not the gray rows libjpeg would make up.
boolean source_fill(j_decompress_ptr info) {
  jpeg_decoder* d = decoder_of(reinterpret_cast<j_common_ptr>(info));
  pm_stream* s = d->stream;
  s->begin = s->end;
  const size_t available = stream_fill(s, 1);
  if (available == 0 && !s->failed && !d->end_marker_made_up && may_end_here(d->info)) {
    d->end_marker_made_up = true;
    d->source.next_input_byte = made_up_end_marker;
    d->source.bytes_in_buffer = sizeof made_up_end_marker;
    return TRUE;
  }
  if (available == 0) {
    d->message_in_stream = s->failed;
    std::snprintf(d->message, sizeof d->message, "file ends inside the JPEG data");
    std::longjmp(d->jump, 1);
  }
  d->source.next_input_byte = s->buffer + s->begin;
  d->source.bytes_in_buffer = available;
  return TRUE;
}

void source_skip(j_decompress_ptr info, long count) {
  jpeg_decoder* d = decoder_of(reinterpret_cast<j_common_ptr>(info));
  while (count > 0) {
    if (d->source.bytes_in_buffer == 0) source_fill(info);
    const size_t piece = static_cast<size_t>(count) < d->source.bytes_in_buffer
                             ? static_cast<size_t>(count)
                             : d->source.bytes_in_buffer;
    d->source.next_input_byte += piece;
    d->source.bytes_in_buffer -= piece;
    count -= static_cast<long>(piece);
  }
}

void source_term(j_decompress_ptr) {}

// The calls that may fail, each in its own setjmp frame.
bool read_header(jpeg_decoder* d) {
  if (setjmp(d->jump) != 0) return false;
  jpeg_read_header(&d->info, TRUE);
  return true;
}

bool start(jpeg_decoder* d, int reduction) {
  if (setjmp(d->jump) != 0) return false;
  d->info.out_color_space = JCS_RGB;
  d->info.scale_num = 1;
  d->info.scale_denom = static_cast<unsigned>(reduction);
  jpeg_start_decompress(&d->info);
  return true;
}

// Whether a picture of one scan, decoded as it is read, has met a marker
// other than a restart while rows are still to come beyond the few that
// libjpeg decodes ahead: its data has ended. The Huffman decoder warns of
// that (an error here, on_message); the arithmetic decoder goes on without
// a word, making up zeros for the rest of the declared size.
bool data_ended_early(jpeg_decompress_struct& info) {
  if (info.buffered_image || jpeg_has_multiple_scans(&info)) return false;
  const int marker = info.unread_marker;
  if (marker == 0 || (marker >= 0xd0 && marker <= 0xd7)) return false;
  const JDIMENSION ahead = 3u * static_cast<JDIMENSION>(info.max_v_samp_factor) * DCTSIZE;
  return info.output_height - info.output_scanline > ahead;
}

bool read_scanline(jpeg_decoder* d) {
  if (setjmp(d->jump) != 0) return false;
  JSAMPROW row = d->bytes;
  if (jpeg_read_scanlines(&d->info, &row, 1) != 1) {
    std::snprintf(d->message, sizeof d->message, "too few rows");
    return false;
  }
  if (data_ended_early(d->info)) {
    std::snprintf(d->message, sizeof d->message, "the image data ends early, at marker 0x%02x",
                  static_cast<unsigned>(d->info.unread_marker));
    return false;
  }
  return true;
}

bool finish(jpeg_decoder* d) {
  if (setjmp(d->jump) != 0) return false;
  jpeg_finish_decompress(&d->info);
  return true;
}

// Keeps the stream's position in step with what libjpeg consumed (all of
// it, once the file ended).
void sync_stream(jpeg_decoder* d) {
  if (d->end_marker_made_up) {
    d->stream->begin = d->stream->end;
    return;
  }
  d->stream->begin = static_cast<size_t>(d->source.next_input_byte - d->stream->buffer);
}

// A progressive picture whose file ended without its end marker is whole
// only if its scans brought every bit of every coefficient (libjpeg keeps
// the next bit each still waits for: 0 once it has them all).
bool scans_complete(j_decompress_ptr info) {
  if (!info->progressive_mode || info->coef_bits == nullptr) return false;
  for (int c = 0; c < info->num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (info->coef_bits[c][k] != 0) return false;
  return true;
}

// The end marker was made up: say so, once the picture is done.
void note_missing_end_marker(jpeg_decoder* d) {
  if (d->warnings++ == 0)
    std::snprintf(d->first_warning, sizeof d->first_warning,
                  "the file ends without the JPEG's end marker (every row was there)");
}

bool fail(jpeg_decoder* d, const char* where) {
  pm_stream* s = d->stream;
  if (d->message_in_stream) return false;
  return stream_failf(s, "%s: bad JPEG%s: %s", s->name, where, d->message);
}

// The bytes libjpeg keeps for a picture it must hold whole: the DCT
// coefficients of every block of every component, 128 bytes a block.
uint64_t whole_picture_bytes(const jpeg_decompress_struct& info) {
  uint64_t total = 0;
  for (int c = 0; c < info.num_components; ++c)
    total += uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks *
             DCTSIZE2 * sizeof(JCOEF);
  return total;
}

// The picture's EXIF (the first APP1 segment that is one) and ICC profile,
// copied into the stream for a writer to carry over.
bool keep_metadata(pm_stream* s, jpeg_decoder* d) {
  std::free(s->exif);
  std::free(s->icc);
  s->exif = s->icc = nullptr;
  s->exif_size = s->icc_size = 0;
  for (jpeg_saved_marker_ptr m = d->info.marker_list; m != nullptr; m = m->next) {
    // EXIF that is no TIFF structure is not carried: a PNG's eXIf chunk
    // must start as one, and a reader trusts a JPEG's to.
    if (m->marker != JPEG_APP0 + 1 || m->data_length <= 6 ||
        std::memcmp(m->data, "Exif\0\0", 6) != 0 || !exif_is_tiff(m->data + 6, m->data_length - 6))
      continue;
    s->exif = static_cast<unsigned char*>(std::malloc(m->data_length - 6));
    if (s->exif == nullptr)
      return stream_failf(s, "out of memory: cannot keep the EXIF of %s", s->name);
    std::memcpy(s->exif, m->data + 6, m->data_length - 6);
    s->exif_size = m->data_length - 6;
    break;
  }
  JOCTET* icc = nullptr;
  unsigned int icc_size = 0;
  if (setjmp(d->jump) == 0 && jpeg_read_icc_profile(&d->info, &icc, &icc_size)) {
    s->icc = icc;
    s->icc_size = icc_size;
  }
  s->exif_oriented = d->orientation != 1;
  return true;
}

// The orientation in the picture's EXIF segment, if it has one.
int orientation_of(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 &&
        std::memcmp(m->data, "Exif\0\0", 6) == 0)
      return exif_orientation(m->data + 6, m->data_length - 6);
  return 1;
}

// Decodes every row into the whole picture, and reads its end.
bool decode_whole(pm_stream* s, jpeg_decoder* d) {
  const size_t row_bytes = static_cast<size_t>(d->stored_width) * 3;
  const uint64_t bytes = static_cast<uint64_t>(row_bytes) * static_cast<uint64_t>(d->stored_height);
  if (!pm_take_picture_memory(s, "a JPEG shown turned or mirrored", bytes)) return false;
  d->whole = static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1));
  if (d->whole == nullptr)
    return stream_failf(s, "out of memory: %s is shown turned, and is held whole for it", s->name);
  for (int y = 0; y < d->stored_height; ++y) {
    if (!read_scanline(d)) {
      if (d->message_in_stream) return false;
      return stream_failf(s, "%s: bad JPEG in row %d of %d: %s", s->name, y + 1, d->stored_height,
                          d->message);
    }
    std::memcpy(d->whole + static_cast<size_t>(y) * row_bytes, d->bytes, row_bytes);
  }
  if (!finish(d)) return fail(d, " after the last row");
  sync_stream(d);
  return true;
}

void end_decoder(pm_stream* s) {
  auto* d = static_cast<jpeg_decoder*>(s->codec);
  if (d == nullptr) return;
  std::free(d->whole);
  if (d->end_marker_made_up && !s->failed) note_missing_end_marker(d);
  if (d->warnings > 0 && !s->failed)
    pm_warn(s->context, "%s: %s%s", s->name, d->first_warning,
            d->warnings > 1 ? " (and more damaged data after it)" : "");
  jpeg_destroy_decompress(&d->info);
  std::free(d->bytes);
  std::free(d);
  s->codec = nullptr;
}

bool begin(pm_stream* s) {
  auto* d = static_cast<jpeg_decoder*>(std::calloc(1, sizeof(jpeg_decoder)));
  if (d == nullptr)
    return stream_failf(s, "out of memory: cannot start a JPEG decoder for %s", s->name);
  s->codec = d;
  d->stream = s;
  d->info.err = jpeg_std_error(&d->errors);
  d->errors.error_exit = on_error;
  d->errors.emit_message = on_message;
  jpeg_create_decompress(&d->info);
  d->progress.progress_monitor = count_scans;
  d->info.progress = &d->progress;
  // A backstop for libjpeg's own large requests; whole pictures are
  // checked against the limit below, with a clearer report.
  d->info.mem->max_memory_to_use = static_cast<long>(
      pm_memorylimit(s->context) < static_cast<size_t>(LONG_MAX) ? pm_memorylimit(s->context)
                                                                 : LONG_MAX);
  d->source.init_source = source_init;
  d->source.fill_input_buffer = source_fill;
  d->source.skip_input_data = source_skip;
  d->source.resync_to_restart = jpeg_resync_to_restart;
  d->source.term_source = source_term;
  // What the stream's buffer holds already is where libjpeg starts.
  d->source.next_input_byte = s->buffer + s->begin;
  d->source.bytes_in_buffer = s->end - s->begin;
  d->info.src = &d->source;
  jpeg_save_markers(&d->info, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&d->info, JPEG_APP0 + 2, 0xffff);
  if (!read_header(d)) return fail(d, "");
  if (d->info.jpeg_color_space == JCS_CMYK || d->info.jpeg_color_space == JCS_YCCK)
    return stream_failf(s, "%s: CMYK JPEGs are not supported: convert it to RGB first", s->name);
  if (jpeg_has_multiple_scans(&d->info)) {
    const uint64_t needed = whole_picture_bytes(d->info);
    if (!pm_take_picture_memory(s, "a progressive JPEG", needed)) return false;
  }
  if (!start(d, s->reduction)) return fail(d, "");
  // A picture of several scans was read whole by now.
  if (d->end_marker_made_up && jpeg_has_multiple_scans(&d->info) && !scans_complete(&d->info))
    return stream_failf(s, "%s: bad JPEG: file ends inside the JPEG data, before its last scan",
                        s->name);
  if (d->info.output_components != 3)
    return stream_failf(s, "%s: bad JPEG: %d colour components after conversion", s->name,
                        d->info.output_components);
  d->bytes =
      static_cast<unsigned char*>(std::malloc(static_cast<size_t>(d->info.output_width) * 3));
  if (d->bytes == nullptr)
    return stream_failf(s, "out of memory: cannot hold a JPEG row of %s", s->name);
  d->stored_width = static_cast<int>(d->info.output_width);
  d->stored_height = static_cast<int>(d->info.output_height);
  d->orientation = s->context->orientation_applied ? orientation_of(d->info) : 1;
  if (!keep_metadata(s, d)) return false;
  const bool quarter = exif_turns_quarter(d->orientation);
  s->width = quarter ? d->stored_height : d->stored_width;
  s->height = quarter ? d->stored_width : d->stored_height;
  s->maxval = 255;
  s->format = jpeg_format;
  return d->orientation == 1 || decode_whole(s, d);
}

// The next row as stored, in d->bytes.
bool next_scanline(pm_stream* s, jpeg_decoder* d) {
  if (read_scanline(d)) return true;
  if (d->message_in_stream) return false;
  return stream_failf(s, "%s: bad JPEG in row %d of %d: %s", s->name, s->rows_done + 1, s->height,
                      d->message);
}

// After the last row, the rest of the picture up to its end marker: a
// file cut there is cut, not whole.
bool after_scanline(pm_stream* s, jpeg_decoder* d) {
  if (s->rows_done + 1 == s->height && !finish(d)) return fail(d, " after the last row");
  sync_stream(d);
  return true;
}

bool read_row(pm_stream* s, rgb_pixel* row) {
  auto* d = static_cast<jpeg_decoder*>(s->codec);
  if (d->whole != nullptr) {
    for (int x = 0; x < s->width; ++x) {
      int sx, sy;
      exif_source_pixel(d->orientation, d->stored_width, d->stored_height, x, s->rows_done, &sx,
                        &sy);
      const unsigned char* p =
          d->whole + (static_cast<size_t>(sy) * static_cast<size_t>(d->stored_width) + sx) * 3;
      row[x] = rgb_pixel{p[0], p[1], p[2]};
    }
    return true;
  }
  if (!next_scanline(s, d)) return false;
  widen_rgb_bytes_row(d->bytes, row, static_cast<size_t>(s->width));
  return after_scanline(s, d);
}

// Rows as stored (not turned) come as the decoder gives them.
bool packs_rows(const pm_stream* s) {
  return static_cast<const jpeg_decoder*>(s->codec)->whole == nullptr;
}

bool read_packed_row(pm_stream* s, unsigned char* row) {
  auto* d = static_cast<jpeg_decoder*>(s->codec);
  if (!next_scanline(s, d)) return false;
  std::memcpy(row, d->bytes, 3 * static_cast<size_t>(s->width));
  return after_scanline(s, d);
}

// The end was read with the last row; another image may follow, as
// ffmpeg's image2pipe writes them.
bool next_image(pm_stream* s, bool* another) {
  end_decoder(s);
  *another = stream_fill(s, 1) > 0;
  return !s->failed;
}

}  // namespace

bool jpeg_built_in() { return true; }

const image_reader jpeg_reader = {"JPEG",     begin,       read_row,   reader_skip_by_reading,
                                  next_image, end_decoder, packs_rows, read_packed_row};

#else

namespace {

bool begin(pm_stream* s) {
  s->failure = pm_unsupported;
  return stream_failf(
      s, "%s: a JPEG file, but this build has no JPEG support (libjpeg-turbo was missing)",
      s->name);
}
bool read_row(pm_stream*, rgb_pixel*) { return false; }
bool next_image(pm_stream*, bool*) { return false; }
void end(pm_stream*) {}

}  // namespace

bool jpeg_built_in() { return false; }

const image_reader jpeg_reader = {"JPEG",     begin, read_row, reader_skip_by_reading,
                                  next_image, end,   nullptr,  nullptr};

#endif
