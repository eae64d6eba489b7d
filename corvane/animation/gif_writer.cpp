// A looping GIF89a through giflib: one global palette, each frame whole
// with its delay (in GIF's hundredths of a second), none transparent.
#include <gif_lib.h>

#include <vector>

#include "animation.h"

namespace {

// The write callback given to EGifOpen: UserData is the string being filled, so the file grows in
// memory. Returning the full length tells giflib that nothing was left unwritten.
int append_bytes(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)
      ->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  return length;
}

// The NETSCAPE2.0 application block that makes a GIF loop for ever.
bool put_loop_forever(GifFileType* gif) {
  // The array also holds a terminating zero, which is why the block's length is given as 11 and
  // not as its size of 12.
  static constexpr GifByteType application[] = "NETSCAPE2.0";
  // A sub-block number of 1, then the repeat count as two bytes, low byte first; a count of 0
  // means without end.
  static constexpr GifByteType loop_forever[] = {1, 0, 0};
  return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, application) == GIF_OK &&
         EGifPutExtensionBlock(gif, 3, loop_forever) == GIF_OK &&
         EGifPutExtensionTrailer(gif) == GIF_OK;
}

bool put_frame(GifFileType* gif, const animation_frames& frames, int index,
               const gif_palette& palette, std::vector<GifByteType>* line) {
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  // Rounds to the nearest hundredth: 33 ms gives 3, 35 ms gives 4, and anything below 5 ms gives
  // 0.
  control.DelayTime = (frames.delay_ms + 5) / 10;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const size_t extension_size = EGifGCBToExtension(&control, extension);
  // The control extension applies to the image that follows it, so it has to come before the
  // descriptor. The null colour map there makes the frame use the global palette.
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extension_size), extension) !=
          GIF_OK ||
      EGifPutImageDesc(gif, 0, 0, frames.width, frames.height, false, nullptr) != GIF_OK)
    return false;
  const unsigned char* pixels = frames.frame(index);
  for (int y = 0; y < frames.height; ++y) {
    // No colour search is needed here: make_palette has already stored the nearest palette index
    // for each bin that occurs in the frames.
    for (int x = 0; x < frames.width; ++x)
      (*line)[x] =
          palette.index_of[colour_bin(pixels + 3 * (static_cast<size_t>(y) * frames.width + x))];
    if (EGifPutLine(gif, line->data(), frames.width) != GIF_OK) return false;
  }
  return true;
}

}  // namespace

bool encode_gif(const animation_frames& frames, std::string* bytes, std::string* why) {
  gif_palette palette;
  make_palette(frames, &palette);
  // giflib takes only powers of two as a map's size, so 256 entries are given even when the
  // palette has fewer; the rest stay black.
  std::vector<GifColorType> colours(256);
  for (int i = 0; i < palette.size; ++i)
    colours[i] = {palette.colours[i][0], palette.colours[i][1], palette.colours[i][2]};
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  int error = 0;
  GifFileType* gif = map != nullptr ? EGifOpen(bytes, append_bytes, &error) : nullptr;
  if (gif == nullptr) {
    GifFreeMapObject(map);
    *why = map == nullptr ? "out of memory" : GifErrorString(error);
    return false;
  }
  // Set before the screen descriptor, since the version is written with it.
  EGifSetGifVersion(gif, true);
  std::vector<GifByteType> line(static_cast<size_t>(frames.width));
  bool written = EGifPutScreenDesc(gif, frames.width, frames.height, 8, 0, map) == GIF_OK &&
                 put_loop_forever(gif);
  for (int i = 0; written && i < frames.shown(); ++i)
    written = put_frame(gif, frames, frames.shown_frame(i), palette, &line);
  // Read before the close below, which frees gif and its error code with it.
  if (!written) *why = GifErrorString(gif->Error);
  GifFreeMapObject(map);
  // Closing also writes the trailer, so it can fail by itself; an earlier failure keeps its own
  // message.
  if (EGifCloseFile(gif, &error) != GIF_OK && written) {
    *why = GifErrorString(error);
    written = false;
  }
  return written;
}
