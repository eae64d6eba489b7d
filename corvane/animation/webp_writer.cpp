// An animated WebP through libwebp's animation encoder: lossy at the
// given quality, lossless at 100, each frame shown for the delay, looping
// for ever.
#include <webp/encode.h>
#include <webp/mux.h>

#include "animation.h"

namespace {

bool add_frame(WebPAnimEncoder* encoder, const animation_frames& frames, int index, int shown_at,
               const WebPConfig& config, std::string* why) {
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return false;
  picture.width = frames.width;
  picture.height = frames.height;
  picture.use_argb = 1;
  bool added = WebPPictureImportRGB(&picture, frames.frame(index), 3 * frames.width) != 0 &&
               WebPAnimEncoderAdd(encoder, &picture, shown_at * frames.delay_ms, &config) != 0;
  if (!added) {
    const char* error = WebPAnimEncoderGetError(encoder);
    *why = error != nullptr && *error != '\0' ? error : "out of memory";
  }
  WebPPictureFree(&picture);
  return added;
}

}  // namespace

bool encode_webp(const animation_frames& frames, std::string* bytes, std::string* why) {
  WebPAnimEncoderOptions options;
  WebPConfig config;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) {
    *why = "libwebp is not the version this program was built with";
    return false;
  }
  options.anim_params.loop_count = 0;
  // Lossy WebP halves the colour's resolution, which a photograph hides
  // and a picture of sharp colour edges does not: 100 keeps every pixel.
  if (frames.quality >= 100) {
    config.lossless = 1;
    config.quality = 75;  // lossless: the effort spent, libwebp's default
  } else {
    config.quality = static_cast<float>(frames.quality);
  }
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(frames.width, frames.height, &options);
  if (encoder == nullptr) {
    *why = "out of memory";
    return false;
  }
  bool encoded = true;
  for (int i = 0; encoded && i < frames.shown(); ++i)
    encoded = add_frame(encoder, frames, frames.shown_frame(i), i, config, why);
  WebPData data;
  WebPDataInit(&data);
  if (encoded &&
      (!WebPAnimEncoderAdd(encoder, nullptr, frames.shown() * frames.delay_ms, nullptr) ||
       !WebPAnimEncoderAssemble(encoder, &data))) {
    *why = WebPAnimEncoderGetError(encoder);
    encoded = false;
  }
  if (encoded) bytes->assign(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return encoded;
}
