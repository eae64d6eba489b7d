// The public calls of a wiggle picture: frames held as their rows arrive,
// the file encoded and written whole when it is closed.
#include <climits>
#include <new>

#include "animation.h"
#include "files/stream.h"

// Collects the frames of one animation in a single block of 8-bit RGB and turns them into a file
// at the end. Opening checks the format, the sizes and the memory limit before it allocates that
// block; each row call then converts one row into its place. Closing encodes the whole block in
// memory and only then opens the output and writes the bytes. The animation ends with either
// closing or abandoning, and closing frees it even when it fails, so the pointer must not be used
// after either call.
struct pm_animation {
  pm_context* context;
  std::string name;  // "-": standard output
  pm_animationformat format;
  animation_frames frames;
  // The same block as frames.rgb, but writable: rows are stored and the block is freed through
  // this pointer, while the encoders read through the const one.
  unsigned char* rgb;
};

namespace {

const char* format_name(pm_animationformat f) { return f == pm_animation_gif ? "GIF" : "WebP"; }

// The largest picture each format holds: GIF's sizes are 16-bit, WebP's 14.
int largest_side(pm_animationformat f) { return f == pm_animation_gif ? 65535 : 16383; }

// Depends on the build: an encoder whose macro is undefined is not called at closing either, so
// opening must refuse its format here.
bool built_in(pm_animationformat f) {
#if defined(CORVANE_WITH_GIF)
  if (f == pm_animation_gif) return true;
#endif
#if defined(CORVANE_WITH_WEBP)
  if (f == pm_animation_webp) return true;
#endif
  (void)f;
  return false;
}

// The frames' bytes, or why they cannot be held. Beside the frames, a GIF
// holds its file (up to about a byte a pixel a frame shown) and a WebP libwebp's
// canvases and trial encodings (measured: 22 to 23 bytes a pixel).
pm_status frames_bytes(pm_context* ctx, const char* name, pm_animationformat format, int width,
                       int height, int count, size_t* bytes) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t limit = pm_memorylimit(ctx);
  const size_t frames = static_cast<size_t>(count);
  const size_t shown = frames > 2 ? 2 * frames - 2 : frames;
  // Eight frames are shown as 14, so a pixel counts 24 + 14 + 1 = 39 bytes for a GIF and 24 + 23 =
  // 47 for a WebP.
  const size_t per_pixel = 3 * frames + (format == pm_animation_gif ? shown + 1 : 23);
  // Dividing the limit, not multiplying the pixels, keeps the test from overflowing; once it
  // passes, the product below fits too, being no more than the limit.
  if (pixels > limit / per_pixel)
    return pm_fail(ctx, pm_no_memory,
                   "%s: a wiggle picture holds its %d frames of %dx%d whole, more than the memory "
                   "limit of %zu MiB: --memory-limit=SIZE raises it",
                   name, count, width, height, limit >> 20);
  *bytes = pixels * 3 * frames;
  return pm_ok;
}

}  // namespace

pm_status pm_openanimation(pm_context* ctx, const char* name, pm_animationformat format, int width,
                           int height, int frames, int delay_ms, int quality,
                           pm_animation** animation) {
  *animation = nullptr;
  const char* shown = name != nullptr ? name : "standard output";
  if (!built_in(format))
    return pm_fail(ctx, pm_unsupported, "cannot write %s: this anaglyph was built without %s",
                   shown,
                   format == pm_animation_gif ? "giflib (install libgif-dev)"
                                              : "libwebp (install libwebp-dev)");
  // Must come before frames_bytes, which casts these numbers to size_t: a negative one would turn
  // huge.
  if (width < 1 || height < 1 || frames < 1 || delay_ms < 1)
    return pm_fail(ctx, pm_misuse, "an animation of %d frames of %dx%d cannot be", frames, width,
                   height);
  if (width > largest_side(format) || height > largest_side(format))
    return pm_fail(ctx, pm_bad_input, "%s: a %s holds pictures up to %dx%d, and these are %dx%d",
                   shown, format_name(format), largest_side(format), largest_side(format), width,
                   height);
  size_t bytes = 0;
  if (const pm_status s = frames_bytes(ctx, shown, format, width, height, frames, &bytes);
      s != pm_ok)
    return s;
  // The frames are rows like any others: counted in the context's budget.
  unsigned char* rgb = nullptr;
  if (const pm_status s = pm_allocrows(ctx, bytes, &rgb); s != pm_ok) return s;
  auto* a = new (std::nothrow) pm_animation;
  if (a == nullptr) {
    // No animation owns the block yet, so it is given back here.
    pm_freerows(ctx, rgb);
    return pm_fail(ctx, pm_no_memory, "out of memory: cannot hold the frames of %s", shown);
  }
  a->context = ctx;
  a->name = name != nullptr ? name : "-";
  a->format = format;
  a->frames = {width, height, frames, delay_ms, quality, rgb};
  a->rgb = rgb;
  *animation = a;
  return pm_ok;
}

pm_status pm_animationrow(pm_animation* a, int frame, int y, const rgb_pixel* row,
                          unsigned maxval) {
  const animation_frames& f = a->frames;
  if (frame < 0 || frame >= f.count || y < 0 || y >= f.height || maxval < 1)
    return pm_fail(a->context, pm_misuse, "an animation has no row %d of frame %d", y, frame);
  // Rows may come in any order, as the place follows from frame and y alone: row 5 of frame 2 at
  // 640x480 starts at (2 * 480 + 5) * 640 * 3 = 1852800.
  unsigned char* out =
      a->rgb + (static_cast<size_t>(frame) * f.height + static_cast<size_t>(y)) * f.width * 3;
  for (int x = 0; x < f.width; ++x)
    for (const uint32_t v : {row[x].r, row[x].g, row[x].b})
      *out++ = static_cast<unsigned char>(maxval == 255 ? v : (v * 255u + maxval / 2) / maxval);
  return pm_ok;
}

pm_status pm_closeanimation(pm_animation* a) {
  std::string bytes, why;
  bool encoded = false;
#if defined(CORVANE_WITH_GIF)
  if (a->format == pm_animation_gif) encoded = encode_gif(a->frames, &bytes, &why);
#endif
#if defined(CORVANE_WITH_WEBP)
  if (a->format == pm_animation_webp) encoded = encode_webp(a->frames, &bytes, &why);
#endif
  pm_context* ctx = a->context;
  // Copied because the animation is deleted before the name is needed for the output and the
  // messages.
  const std::string name = a->name;
  const pm_animationformat format = a->format;
  // The encoded bytes stand on their own, so the frames' memory goes back before the stream is
  // opened.
  pm_abandonanimation(a);
  const char* shown = name == "-" ? "standard output" : name.c_str();
  if (!encoded)
    return pm_fail(ctx, pm_no_memory, "cannot encode %s as a %s: %s", shown, format_name(format),
                   why.c_str());
  pm_stream* out = nullptr;
  if (const pm_status s = pm_openwrite(ctx, name.c_str(), &out); s != pm_ok) return s;
  if (!stream_append(out, bytes.data(), bytes.size())) {
    // The status is read while the stream still exists, since it is what the caller gets.
    const pm_status s = stream_status(out);
    pm_abandonstream(out);
    return s;
  }
  return pm_closestream(out);
}

// Needs a non-null animation: the context and the block are read from it before it is deleted.
void pm_abandonanimation(pm_animation* a) {
  pm_freerows(a->context, a->rgb);
  delete a;
}
