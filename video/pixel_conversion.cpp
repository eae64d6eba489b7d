// Frames converted between the codecs' YUV and the run's RGB, with
// swscale: a converter for one size, its rows split between threads (a
// 4K frame converted on one thread held up the whole film), and the matrix
// a colour space tag names. sws_scale converts on the caller's thread
// whatever the converter's threads; its frame API shares the rows out, so
// the run's own packed pixels are lent to it as frames.
#include <algorithm>

#include "film_parts.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace film_module {

SwsContext* new_converter(int width, int height, AVPixelFormat from, AVPixelFormat to,
                          int threads) {
  SwsContext* c = sws_alloc_context();
  if (c == nullptr) return nullptr;
  av_opt_set_int(c, "srcw", width, 0);
  av_opt_set_int(c, "srch", height, 0);
  av_opt_set_int(c, "src_format", from, 0);
  av_opt_set_int(c, "dstw", width, 0);
  av_opt_set_int(c, "dsth", height, 0);
  av_opt_set_int(c, "dst_format", to, 0);
  av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(c, "threads", std::max(1, threads), 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

bool convert_frame(SwsContext* converter, const AVFrame* from, AVFrame* to) {
  return sws_scale_frame(converter, to, from) >= 0;
}

namespace {
void owned_elsewhere(void*, uint8_t*) {}
}  // namespace

bool lend_packed_pixels(AVFrame* frame, uint8_t* pixels, int stride, int width, int height,
                        AVPixelFormat format) {
  av_frame_unref(frame);
  frame->buf[0] =
      av_buffer_create(pixels, static_cast<size_t>(stride) * static_cast<size_t>(height),
                       owned_elsewhere, nullptr, 0);
  if (frame->buf[0] == nullptr) return false;
  frame->data[0] = pixels;
  frame->linesize[0] = stride;
  frame->width = width;
  frame->height = height;
  frame->format = format;
  return true;
}

int sws_matrix_of(AVColorSpace colorspace) {
  switch (colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    default:
      return SWS_CS_DEFAULT;
  }
}

}  // namespace film_module
