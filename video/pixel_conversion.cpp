// Frames converted between the codecs' YUV and the run's RGB, with
// swscale: a converter for one size, its rows split between threads (a
// 4K frame converted on one thread held up the whole film), and the matrix
// a colour space tag names.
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
