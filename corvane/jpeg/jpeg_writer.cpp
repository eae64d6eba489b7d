// JPEG output through libjpeg-turbo's compressor, a row at a time. An
// anaglyph is made of red and cyan edges that chroma subsampling would
// smear, so every component keeps full resolution (4:4:4).
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/stream.h"
#include "jpeg/jpeg.h"

#if defined(CORVANE_WITH_JPEG)

#include <jpeglib.h>

namespace {

// Compressed bytes gather in a buffer of this size and go to the stream one full buffer at a time;
// only the last piece is shorter.
constexpr size_t jpeg_out_bytes = 65536;

struct jpeg_encoder {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  jpeg_destination_mgr destination;
  std::jmp_buf jump;
  pm_stream* stream;
  bool write_failed;  // the stream recorded its own error
  unsigned char* row;
  unsigned char out[jpeg_out_bytes];
};

// libjpeg hands its callbacks just the info pointer, so the encoder is found by stepping back over
// that member's offset. It holds only for an info embedded in a jpeg_encoder.
jpeg_encoder* encoder_of(j_common_ptr info) {
  return reinterpret_cast<jpeg_encoder*>(reinterpret_cast<char*>(info) -
                                         offsetof(jpeg_encoder, info));
}

// libjpeg requires that this never returns. The jump lands in the latest setjmp on this encoder,
// whose function must still be running, so each function that calls the compressor sets its own.
[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(encoder_of(info)->jump, 1); }

// Replaces libjpeg's default, which would print warnings on standard error.
void on_message(j_common_ptr, int) {}

void destination_init(j_compress_ptr info) {
  jpeg_encoder* e = encoder_of(reinterpret_cast<j_common_ptr>(info));
  e->destination.next_output_byte = e->out;
  e->destination.free_in_buffer = jpeg_out_bytes;
}

// Called when the buffer is full. libjpeg does not keep free_in_buffer up to date here, so the
// whole buffer is written, whatever that field says.
boolean destination_empty(j_compress_ptr info) {
  jpeg_encoder* e = encoder_of(reinterpret_cast<j_common_ptr>(info));
  if (!stream_append(e->stream, e->out, jpeg_out_bytes)) {
    e->write_failed = true;
    std::longjmp(e->jump, 1);
  }
  destination_init(info);
  return TRUE;
}

void destination_term(j_compress_ptr info) {
  jpeg_encoder* e = encoder_of(reinterpret_cast<j_common_ptr>(info));
  // With 65000 bytes still free, the last 536 are written.
  const size_t used = jpeg_out_bytes - e->destination.free_in_buffer;
  if (!stream_append(e->stream, e->out, used)) {
    e->write_failed = true;
    std::longjmp(e->jump, 1);
  }
}

// Formats the message from the encoder's own error state, so it must run before the encoder is
// destroyed.
bool fail_jpeg(pm_stream* s, jpeg_encoder* e) {
  if (e->write_failed) return false;  // the stream's own error
  char message[JMSG_LENGTH_MAX];
  e->errors.format_message(reinterpret_cast<j_common_ptr>(&e->info), message);
  return stream_failf(s, "cannot write a JPEG to %s: %s", s->name, message);
}

// Frees the encoder; a picture whose rows were all written is ended first.
void end_encoder(pm_stream* s) {
  auto* e = static_cast<jpeg_encoder*>(s->codec);
  if (e == nullptr) return;
  // libjpeg treats finishing with rows missing as an error, so an incomplete or failed picture is
  // only torn down.
  if (s->rows_done == s->height && !s->failed) {
    if (setjmp(e->jump) == 0)
      jpeg_finish_compress(&e->info);
    else
      fail_jpeg(s, e);
  }
  jpeg_destroy_compress(&e->info);
  std::free(e->row);
  std::free(e);
  s->codec = nullptr;
  s->codec_end = nullptr;
}

// Optimal Huffman tables take a second pass over the picture, for which
// libjpeg holds its DCT coefficients: two bytes a sample.
bool tables_fit(const pm_stream* s) {
  // A 4000 by 3000 picture needs 72,000,000 bytes. Widening the first factor keeps the product in
  // 64 bits; the largest JPEG would overflow 32.
  const uint64_t coefficients =
      uint64_t{static_cast<uint32_t>(s->width)} * static_cast<uint32_t>(s->height) * 3 * 2;
  return coefficients <= pm_memorylimit(s->context);
}

}  // namespace

bool jpeg_begin_writing(pm_stream* s) {
  if (s->width == 0 || s->height == 0 || s->width > JPEG_MAX_DIMENSION ||
      s->height > JPEG_MAX_DIMENSION)
    return stream_failf(s, "%s: a JPEG cannot hold a picture of %d by %d pixels (at most %d)",
                        s->name, s->width, s->height, static_cast<int>(JPEG_MAX_DIMENSION));
  auto* e = static_cast<jpeg_encoder*>(std::calloc(1, sizeof(jpeg_encoder)));
  if (e == nullptr) return stream_failf(s, "out of memory: cannot start a JPEG encoder");
  e->row = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(s->width) * 3));
  if (e->row == nullptr) {
    std::free(e);
    return stream_failf(s, "out of memory: cannot hold a JPEG row for %s", s->name);
  }
  e->stream = s;
  e->info.err = jpeg_std_error(&e->errors);
  e->errors.error_exit = on_error;
  e->errors.emit_message = on_message;
  // Set before jpeg_create_compress, which can already fail. The calloc left the struct zeroed, so
  // destroying it is valid even then, and clearing the stream's pointers keeps end_encoder from
  // running on freed memory.
  if (setjmp(e->jump) != 0) {
    const bool recorded = fail_jpeg(s, e);
    s->codec = nullptr;
    s->codec_end = nullptr;
    jpeg_destroy_compress(&e->info);
    std::free(e->row);
    std::free(e);
    return recorded;
  }
  // This zeroes info apart from its err and client_data, so every other setting has to follow it.
  jpeg_create_compress(&e->info);
  s->codec = e;
  s->codec_end = end_encoder;
  e->destination.init_destination = destination_init;
  e->destination.empty_output_buffer = destination_empty;
  e->destination.term_destination = destination_term;
  e->info.dest = &e->destination;
  e->info.image_width = static_cast<JDIMENSION>(s->width);
  e->info.image_height = static_cast<JDIMENSION>(s->height);
  e->info.input_components = 3;
  e->info.in_color_space = JCS_RGB;
  // Reads in_color_space, and resets quality, sampling and table choice, so it stands between the
  // two groups of settings.
  jpeg_set_defaults(&e->info);
  jpeg_set_quality(&e->info, s->jpeg_quality, TRUE);
  for (int c = 0; c < e->info.num_components; ++c)
    e->info.comp_info[c].h_samp_factor = e->info.comp_info[c].v_samp_factor = 1;
  e->info.optimize_coding = tables_fit(s) ? TRUE : FALSE;
  // Markers are accepted only between this call and the first row, hence EXIF and ICC here.
  jpeg_start_compress(&e->info, TRUE);
  // An EXIF segment holds at most 65533 bytes, "Exif\0\0" included.
  if (s->exif != nullptr && s->exif_size <= 65533 - 6) {
    unsigned char* app1 = static_cast<unsigned char*>(std::malloc(s->exif_size + 6));
    // Without memory for the segment, the picture is written without its EXIF.
    if (app1 != nullptr) {
      std::memcpy(app1, "Exif\0\0", 6);
      std::memcpy(app1 + 6, s->exif, s->exif_size);
      jpeg_write_marker(&e->info, JPEG_APP0 + 1, app1, static_cast<unsigned>(s->exif_size + 6));
      std::free(app1);
    }
  }
  if (s->icc != nullptr)
    jpeg_write_icc_profile(&e->info, s->icc, static_cast<unsigned>(s->icc_size));
  return true;
}

bool jpeg_write_row(pm_stream* s, const rgb_pixel* row) {
  auto* e = static_cast<jpeg_encoder*>(s->codec);
  const uint32_t maxval = s->maxval;
  unsigned char* to = e->row;
  for (int x = 0; x < s->width; ++x) {
    // With maxval 65535, a sample of 32768 becomes (8355840 + 32767) / 65535 = 128; without the
    // added half it would be 127.
    const uint32_t samples[3] = {row[x].r, row[x].g, row[x].b};
    for (uint32_t v : samples)
      *to++ =
          static_cast<unsigned char>(maxval == 255 ? v : (uint64_t{v} * 255 + maxval / 2) / maxval);
  }
  // On failure the encoder stays in s->codec, for end_encoder to free.
  if (setjmp(e->jump) != 0) return fail_jpeg(s, e);
  JSAMPROW rows[1] = {e->row};
  jpeg_write_scanlines(&e->info, rows, 1);
  return true;
}

#else

bool jpeg_begin_writing(pm_stream* s) {
  return stream_failf(
      s, "cannot write a JPEG to %s: this build has no JPEG support (libjpeg-turbo was missing)",
      s->name);
}
// Adds no message, since jpeg_begin_writing gives the reason in this build.
bool jpeg_write_row(pm_stream*, const rgb_pixel*) { return false; }

#endif
