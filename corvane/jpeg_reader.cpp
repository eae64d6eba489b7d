// JPEG input through libjpeg-turbo's scanline interface: a few rows at a
// time for baseline files (progressive ones libjpeg buffers whole). Every
// libjpeg error, and every warning about damaged data, is a report; the
// setjmp frames live in small C-style functions that own no C++ objects.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs.h"
#include "report.h"
#include "stream.h"

#if defined(CORVANE_WITH_JPEG)

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

struct jpeg_decoder {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  jpeg_source_mgr source;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  pm_stream* stream;
  unsigned char* bytes;  // one decoded row, 3 bytes a pixel
  bool started;
};

jpeg_decoder* decoder_of(j_common_ptr info) {
  return reinterpret_cast<jpeg_decoder*>(reinterpret_cast<char*>(info) -
                                         offsetof(jpeg_decoder, info));
}

[[noreturn]] void on_error(j_common_ptr info) {
  jpeg_decoder* d = decoder_of(info);
  info->err->format_message(info, d->message);
  std::longjmp(d->jump, 1);
}

// Warnings (level -1) are damaged data: refused as errors. Trace messages
// (levels 0 and up) are ignored.
void on_message(j_common_ptr info, int level) {
  if (level < 0) on_error(info);
}

void source_init(j_decompress_ptr) {}

// Hands libjpeg what the stream's buffer holds; a file that ends inside the
// JPEG data is an error, not the gray rows libjpeg would make up.
boolean source_fill(j_decompress_ptr info) {
  jpeg_decoder* d = decoder_of(reinterpret_cast<j_common_ptr>(info));
  pm_stream* s = d->stream;
  s->begin = s->end;
  const size_t available = stream_fill(s, 1);
  if (available == 0) {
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

void end_decoder(pm_stream* s) {
  auto* d = static_cast<jpeg_decoder*>(s->codec);
  if (d == nullptr) return;
  jpeg_destroy_decompress(&d->info);
  std::free(d->bytes);
  std::free(d);
  s->codec = nullptr;
  s->codec_end = nullptr;
}

// The calls that may fail, each in its own setjmp frame.
bool read_header(jpeg_decoder* d) {
  if (setjmp(d->jump) != 0) return false;
  jpeg_read_header(&d->info, TRUE);
  return true;
}

bool start(jpeg_decoder* d) {
  if (setjmp(d->jump) != 0) return false;
  d->info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d->info);
  return true;
}

bool read_scanline(jpeg_decoder* d) {
  if (setjmp(d->jump) != 0) return false;
  JSAMPROW row = d->bytes;
  return jpeg_read_scanlines(&d->info, &row, 1) == 1;
}

}  // namespace

bool jpeg_built_in() { return true; }

void jpeg_begin_reading(pm_stream* s) {
  auto* d = static_cast<jpeg_decoder*>(std::calloc(1, sizeof(jpeg_decoder)));
  if (d == nullptr) pm_fail("out of memory: cannot start a JPEG decoder for %s", s->name);
  s->codec = d;
  s->codec_end = end_decoder;
  d->stream = s;
  d->info.err = jpeg_std_error(&d->errors);
  d->errors.error_exit = on_error;
  d->errors.emit_message = on_message;
  jpeg_create_decompress(&d->info);
  d->source.init_source = source_init;
  d->source.fill_input_buffer = source_fill;
  d->source.skip_input_data = source_skip;
  d->source.resync_to_restart = jpeg_resync_to_restart;
  d->source.term_source = source_term;
  // What the stream's buffer holds already is where libjpeg starts.
  d->source.next_input_byte = s->buffer + s->begin;
  d->source.bytes_in_buffer = s->end - s->begin;
  d->info.src = &d->source;
  if (!read_header(d)) pm_fail("%s: bad JPEG: %s", s->name, d->message);
  if (d->info.jpeg_color_space == JCS_CMYK || d->info.jpeg_color_space == JCS_YCCK)
    pm_fail("%s: CMYK JPEGs are not supported: convert it to RGB first", s->name);
  if (!start(d)) pm_fail("%s: bad JPEG: %s", s->name, d->message);
  if (d->info.output_components != 3)
    pm_fail("%s: bad JPEG: %d colour components after conversion", s->name,
            d->info.output_components);
  d->bytes =
      static_cast<unsigned char*>(std::malloc(static_cast<size_t>(d->info.output_width) * 3));
  if (d->bytes == nullptr) pm_fail("out of memory: cannot hold a JPEG row of %s", s->name);
  s->width = static_cast<int>(d->info.output_width);
  s->height = static_cast<int>(d->info.output_height);
  s->maxval = 255;
}

void jpeg_read_row(pm_stream* s, rgb_pixel* row) {
  auto* d = static_cast<jpeg_decoder*>(s->codec);
  if (!read_scanline(d)) {
    if (d->message[0] == '\0') std::snprintf(d->message, sizeof d->message, "too few rows");
    pm_fail("%s: bad JPEG in row %d of %d: %s", s->name, s->rows_done + 1, s->height, d->message);
  }
  const unsigned char* from = d->bytes;
  for (int x = 0; x < s->width; ++x, from += 3) row[x] = rgb_pixel{from[0], from[1], from[2]};
  // Keep the stream's position in step with what libjpeg consumed.
  s->begin = static_cast<size_t>(d->source.next_input_byte - s->buffer);
}

#else

bool jpeg_built_in() { return false; }

void jpeg_begin_reading(pm_stream* s) {
  pm_fail("%s: a JPEG file, but this build has no JPEG support (libjpeg-turbo was missing)",
          s->name);
}

void jpeg_read_row(pm_stream* s, rgb_pixel*) { pm_fail("%s: no JPEG support", s->name); }

#endif
