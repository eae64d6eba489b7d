// Films read and written directly, against the ffmpeg program on films its
// lavfi sources make here, a few seconds each: the frames' count and
// timestamps and the sound's packets as the source's, the pixels as the
// --frames path makes them from the frames ffmpeg decodes, the codecs and
// tags asked for, and every bad film one line with nothing left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "needs.h"
#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

const std::string ffmpeg = "/usr/bin/ffmpeg", ffprobe = "/usr/bin/ffprobe";

#ifdef ANAGLYPH_SANITIZED
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

bool films_built_in() {
  return run_process(ANAGLYPH_BINARY, {"--version"}).out.find("films: reads") != std::string::npos;
}

#define NEED_FILMS()                                                                             \
  do {                                                                                           \
    NEED(films_built_in(), "the film libraries (libavformat) in the build");                     \
    NEED(::access(ffmpeg.c_str(), X_OK) == 0 && ::access(ffprobe.c_str(), X_OK) == 0, "ffmpeg"); \
  } while (0)

std::string run_ok(const std::string& program, const std::vector<std::string>& args) {
  process_result r = run_process(program, args);
  EXPECT_EQ(r.exit_status, 0) << program << ": " << r.err;
  return r.out;
}

// A program's output, a line at a time.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// A side-by-side film of two 320x180 views (the right one 8 columns on), with
// a sine's sound in AAC and a subtitle, 2 seconds at 25 frames a second;
// options before the output (colour tags, a codec), and a filter after the
// views are joined (new timestamps).
std::string make_film(const scratch_dir& dir, const std::string& name,
                      const std::vector<std::string>& options, const std::string& retime = "") {
  const std::string subtitles =
      dir.write("subtitles.srt", "1\n00:00:00,200 --> 00:00:01,000\nleft and right\n\n");
  std::vector<std::string> args = {"-v", "error", "-y"};
  for (const char* source :
       {"testsrc2=size=328x180:rate=25:duration=2", "sine=frequency=440:duration=2"})
    args.insert(args.end(), {"-f", "lavfi", "-i", source});
  args.insert(args.end(), {"-i", subtitles, "-filter_complex",
                           "[0:v]split[a][b];[a]crop=320:180:0:0[l];[b]crop=320:180:8:0[r];"
                           "[l][r]hstack" +
                               retime + "[v]"});
  for (const char* map : {"[v]", "1:a", "2:s"}) args.insert(args.end(), {"-map", map});
  args.insert(args.end(), {"-c:a", "aac", "-c:s", "srt", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  args.insert(args.end(), options.begin(), options.end());
  const std::string path = dir.path(name);
  args.push_back(path);
  run_ok(ffmpeg, args);
  return path;
}

// A stream's frames' times and durations, in presentation order (an encoder
// orders its packets as it likes), as the demuxer gives them ("pts,
// duration" a line); or (copied_packets) its packets' checksums.
std::string packet_times(const std::string& film, const char* stream) {
  const std::string lines =
      run_ok(ffmpeg, {"-v", "error", "-i", film, "-map", std::string("0:") + stream, "-c", "copy",
                      "-f", "framecrc", "-"});
  std::vector<std::pair<long long, long long>> times;
  for (const std::string& line : lines_of(lines)) {
    long long dts = 0, pts = 0, duration = 0;
    if (line[0] != '#' &&
        std::sscanf(line.c_str(), "%*d, %lld, %lld, %lld", &dts, &pts, &duration) == 3)
      times.emplace_back(pts, duration);
  }
  std::sort(times.begin(), times.end());
  std::string sorted;
  for (const auto& [pts, duration] : times)
    sorted += std::to_string(pts) + ", " + std::to_string(duration) + "\n";
  return sorted;
}

std::string copied_packets(const std::string& film, const char* stream) {
  std::string out = run_ok(ffmpeg, {"-v", "error", "-i", film, "-map", std::string("0:") + stream,
                                    "-c", "copy", "-f", "framemd5", "-"});
  // The lines after the header, which names the file.
  return out.substr(out.find("\n0,"));
}

// A stream's fields as ffprobe names them: "key=value" lines, in ffprobe's
// order.
std::string stream_field(const std::string& film, const char* stream, const char* field) {
  return run_ok(ffprobe, {"-v", "error", "-select_streams", stream, "-show_entries",
                          std::string("stream=") + field, "-of", "default=nw=1", film});
}

// The frames of a film as raw RGB, decoded by ffmpeg.
std::string decoded_rgb(const std::string& film) {
  return run_ok(ffmpeg, {"-v", "error", "-i", film, "-fps_mode", "passthrough", "-f", "rawvideo",
                         "-pix_fmt", "rgb24", "-"});
}

// The --frames path: ffmpeg decodes the film to PPM frames, the tool reads
// them as a stream.
std::string frames_path(const scratch_dir& dir, const std::string& film,
                        const std::vector<std::string>& options) {
  const std::string frames = dir.path("frames.ppm");
  run_ok(ffmpeg, {"-v", "error", "-y", "-i", film, "-fps_mode", "passthrough", "-f", "image2pipe",
                  "-c:v", "ppm", frames});
  std::vector<std::string> args = {"--frames"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {frames, "0"});
  return run_tool(args).out;
}

TEST(film, keeps_the_frames_times_and_sound_of_its_source) {
  NEED_FILMS();
  scratch_dir dir;
  for (const std::string container : {"mkv", "mp4"}) {
    const std::string source =
        make_film(dir, "source." + container,
                  container == "mp4" ? std::vector<std::string>{"-c:s", "mov_text"}
                                     : std::vector<std::string>{});
    const std::string out = dir.path("out." + container);
    process_result r = run_tool({"--layout=sbs", "--method=dubois", "--swap", source, "-o", out});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(packet_times(out, "v"), packet_times(source, "v")) << container;
    EXPECT_EQ(stream_field(out, "v", "r_frame_rate"), stream_field(source, "v", "r_frame_rate"));
    EXPECT_EQ(stream_field(out, "v", "width,height"), "width=320\nheight=180\n");
    EXPECT_EQ(copied_packets(out, "a"), copied_packets(source, "a")) << container;
    EXPECT_EQ(copied_packets(out, "s"), copied_packets(source, "s")) << container;
  }
}

// A variable frame rate stays as its timestamps have it.
TEST(film, of_a_variable_rate_keeps_every_timestamp) {
  NEED_FILMS();
  scratch_dir dir;
  const std::string source =
      make_film(dir, "vfr.mkv", {}, ",setpts=PTS+if(gt(N\\,20)\\,0.3/TB\\,0)");
  const std::string out = dir.path("out.mkv");
  ASSERT_EQ(run_tool({"--layout=sbs", source, "-o", out}).exit_status, 0);
  EXPECT_EQ(packet_times(out, "v"), packet_times(source, "v"));
}

// Decoded, the frames are the --frames path's on the frames ffmpeg decodes,
// byte for byte; encoded losslessly (FFV1, 4:4:4), they come back within
// the rounding of RGB to YUV and back.
TEST(film, has_the_pixels_of_the_frames_path) {
  NEED_FILMS();
  scratch_dir dir;
  const std::string source =
      make_film(dir, "source.mkv",
                {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
  const std::vector<std::string> options = {"--layout=sbs", "--method=dubois", "--swap"};
  const std::string expected = frames_path(dir, source, options);
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> args = options;
  args.push_back(source);
  EXPECT_TRUE(run_tool(args).out == expected) << "film in, PPM frames out";
  const std::string out = dir.path("lossless.mkv");
  args.insert(args.end(), {"--codec=ffv1", "--pix-fmt=yuv444p", "-o", out});
  ASSERT_EQ(run_tool(args).exit_status, 0);
  const std::string tags =
      stream_field(out, "v", "codec_name,pix_fmt,color_space,color_primaries,color_transfer");
  for (const char* tag : {"codec_name=ffv1", "pix_fmt=yuv444p", "color_space=bt709",
                          "color_primaries=bt709", "color_transfer=bt709"})
    EXPECT_NE(tags.find(tag), std::string::npos) << tag << " in " << tags;
  // The expected frames' pixels, without their PPM headers ("P6\nW H\n255\n").
  std::string pixels;
  for (size_t at = 0; at < expected.size();) {
    int width = 0, height = 0, header = 0;
    ASSERT_EQ(std::sscanf(expected.c_str() + at, "P6\n%d %d\n255\n%n", &width, &height, &header),
              2);
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    pixels += expected.substr(at + static_cast<size_t>(header), size);
    at += static_cast<size_t>(header) + size;
  }
  const std::string got = decoded_rgb(out);
  ASSERT_EQ(got.size(), pixels.size());
  int largest = 0;
  for (size_t i = 0; i < got.size(); ++i)
    largest = std::max(largest, std::abs(static_cast<unsigned char>(got[i]) -
                                         static_cast<unsigned char>(pixels[i])));
  EXPECT_LE(largest, 3);
}

// The options that change the views or the mixing work on a film as on
// its frames.
TEST(film, takes_the_views_options_as_its_frames_do) {
  NEED_FILMS();
  scratch_dir dir;
  const std::string source = make_film(dir, "source.mkv", {});
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
           {"--match-colors"}, {"--crosstalk=5,3"}, {"--float-window"}}) {
    SCOPED_TRACE(extra[0]);
    std::vector<std::string> options = {"--layout=sbs", "--method=dubois", "--swap"};
    options.insert(options.end(), extra.begin(), extra.end());
    const std::string expected = frames_path(dir, source, options);
    ASSERT_FALSE(expected.empty());
    options.push_back(source);
    EXPECT_TRUE(run_tool(options).out == expected);
  }
  const process_result r = run_tool({"--layout=sbs", "--align=center,each", "--float-window",
                                     source, "-o", dir.path("each.mkv")});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(
      run_ok(ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                       "stream=nb_read_frames", "-of", "csv=p=0", dir.path("each.mkv")}),
      "50\n");
}

// Two films, one for each eye, are the film that holds both; codecs, the
// quality and the chroma as asked; a crop of odd width made even for 4:2:0.
TEST(film, of_two_eyes_and_every_codec) {
  NEED_FILMS();
  scratch_dir dir;
  const std::string both = make_film(dir, "both.mkv", {});
  const std::string left = dir.path("left.mkv"), right = dir.path("right.mkv");
  run_ok(ffmpeg, {"-v", "error", "-y", "-i", both, "-vf", "crop=320:180:0:0", "-c:v", "ffv1",
                  "-c:a", "copy", left});
  run_ok(ffmpeg, {"-v", "error", "-y", "-i", both, "-vf", "crop=320:180:320:0", "-c:v", "ffv1",
                  "-an", right});
  const std::string from_one = dir.path("one.mkv"), from_two = dir.path("two.mkv");
  ASSERT_EQ(run_tool({"--codec=ffv1", left, right, "-o", from_two}).exit_status, 0);
  ASSERT_EQ(run_tool({"--codec=ffv1", "--layout=sbs", both, "-o", from_one}).exit_status, 0);
  EXPECT_EQ(decoded_rgb(from_two).size(), decoded_rgb(from_one).size());
  EXPECT_EQ(copied_packets(from_two, "a"), copied_packets(left, "a"));
  const struct {
    std::vector<std::string> options;
    const char* offset;
    std::string expected;
  } cases[] = {
      {{"--codec=hevc", "--crf=28"},
       "0",
       "codec_name=hevc\nwidth=320\nheight=180\npix_fmt=yuv420p\n"},
      {{"--codec=h264", "--pix-fmt=yuv444p"},
       "0",
       "codec_name=h264\nwidth=320\nheight=180\npix_fmt=yuv444p\n"},
      // 320 - 27 columns both views reach: 293, one less for 4:2:0.
      {{"--crop"}, "27", "codec_name=h264\nwidth=292\nheight=180\npix_fmt=yuv420p\n"},
  };
  for (const auto& c : cases) {
    const std::string out = dir.path("case.mp4");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {left, right, c.offset, "-o", out});
    process_result r = run_tool(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(stream_field(out, "v", "codec_name,pix_fmt,width,height"), c.expected)
        << c.options[0];
  }
}

// Stopped by any signal that ends a run, a film leaves the old file and
// nothing beside it.
TEST(film, stopped_by_any_ending_signal_leaves_nothing) {
  NEED_FILMS();
  scratch_dir dir;
  const std::string film = dir.path("long.mkv");
  run_ok(ffmpeg,
         {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=30",
          "-c:v", "libx264", "-preset", "ultrafast", film});
  const std::string out = dir.write("out.mkv", "the old film");
  const std::vector<std::string> before = names_in(dir.path(""));
  for (int signal_number : {SIGTERM, SIGINT, SIGUSR1, SIGALRM, SIGKILL}) {
    process_options stopped;
    stopped.signal_after_ms = 400;
    stopped.signal_number = signal_number;
    process_result r = run_tool({"--layout=sbs", film, "-o", out}, stopped);
    EXPECT_EQ(r.signal, signal_number) << r.err;
    EXPECT_EQ(read_file(out), "the old film") << strsignal(signal_number);
    EXPECT_EQ(names_in(dir.path("")), before) << strsignal(signal_number);
  }
}

TEST(film, that_is_bad_is_one_line_and_leaves_the_output_as_it_was) {
  NEED_FILMS();
  scratch_dir dir;
  const std::string good = make_film(dir, "good.mkv", {});
  const std::string sound = dir.path("sound.mka");
  run_ok(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", sound});
  const std::string slow = dir.path("slow.mkv");
  run_ok(ffmpeg, {"-v", "error", "-y", "-i", good, "-r", "24", "-c:v", "libx264", slow});
  const std::string small = dir.path("small.mkv");
  run_ok(ffmpeg,
         {"-v", "error", "-y", "-i", good, "-vf", "crop=320:180:0:0", "-c:v", "libx264", small});
  const std::string picture = dir.write("p.ppm", encode_pnm(sample_picture(8, 4, 255, false), '6'));
  const std::string out = dir.write("out.mkv", "the old film");
  const std::string whole_good = read_file(good);
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{good, "-o", out},
       good + " is a film of one view: give its layout (--layout=sbs, tb or another), or two "
              "films, one for each eye"},
      {{good, picture, "-o", out},
       good + " and " + picture + ": a film pairs with a film, not with a picture"},
      {{good, slow, "-o", out},
       good + " is 25/1 frames a second and " + slow + " 24/1: films of one pair share their rate"},
      {{picture, picture, "-o", out},
       out + " is a film, made from films: give the film (or the two films) as input, or write "
             "PPM frames"},
      {{"--layout=sbs", good, "-o", good},
       good + ": input file is output file; give the output another name"},
      {{"--codec=hevc", picture, picture, "-o", dir.path("x.png")},
       "--codec, --crf and --pix-fmt are for a film: give -o FILM.mkv (or .mp4, .mov)"},
      {{"--layout=sbs", sound, "-o", out}, sound + ": a film without video"},
      {{"--layout=sbs", dir.path("missing.mkv"), "-o", out},
       "cannot open " + dir.path("missing.mkv") + ": No such file or directory"},
      // Refused before a frame is decoded.
      {{"--layout=sbs", good, "-o", dir.path("x.webm")},
       dir.path("x.webm") +
           ": the webm container cannot hold h264 video: give another --codec, or -o NAME.mkv"},
      {{"--codec=ffv1", "--layout=sbs", good, "-o", dir.path("x.mp4")},
       dir.path("x.mp4") +
           ": the mp4 container cannot hold ffv1 video: give another --codec, or -o NAME.mkv"},
      {{good, small, "-o", out},
       good + " is 640x180 and " + small + " 320x180: films of one pair share their size"},
      {{"--batch", "--output-dir=" + dir.path("batch"), good},
       "--batch makes pictures: " + good + " is a film: give it alone, with -o FILM.mkv"},
  };
  for (const auto& c : cases) {
    process_result r = run_tool(c.args);
    EXPECT_EQ(r.exit_status, 1) << c.said;
    EXPECT_EQ(r.out, "");
    if (!c.said.empty()) {
      EXPECT_EQ(r.err, "anaglyph: " + c.said + "\n");
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_file(out), "the old film") << c.said;
  }
  EXPECT_EQ(read_file(good), whole_good);
  // A film cut short keeps the frames decoded, and says so.
  const std::string whole = read_file(good);
  const std::string cut = dir.write("cut.mkv", whole.substr(0, whole.size() / 2));
  const std::string kept = dir.path("kept.mkv");
  process_result r = run_tool({"--layout=sbs", cut, "-o", kept});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("the frames decoded are kept"), std::string::npos) << r.err;
  const std::string frames =
      run_ok(ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                       "stream=nb_read_frames", "-of", "csv=p=0", kept});
  EXPECT_GT(std::stoi(frames), 5);
  EXPECT_LT(std::stoi(frames), 50);
}

// The same command makes the same bytes: run again, and on one core where
// x264 would otherwise pick fewer threads of its own (another machine).
TEST(film, is_the_same_bytes_on_every_run_and_every_machine) {
  NEED_FILMS();
  NEED(::access("/usr/bin/taskset", X_OK) == 0, "taskset (util-linux)");
  scratch_dir dir;
  const std::string source = make_film(dir, "source.mkv", {});
  for (const std::string container : {"mkv", "mp4"}) {
    const std::string first = dir.path("first." + container);
    const std::string again = dir.path("again." + container);
    const std::string one_core = dir.path("one-core." + container);
    ASSERT_EQ(run_tool({"--layout=sbs", source, "-o", first}).exit_status, 0);
    ASSERT_EQ(run_tool({"--layout=sbs", source, "-o", again}).exit_status, 0);
    ASSERT_EQ(run_process("/usr/bin/taskset",
                          {"-c", "0", ANAGLYPH_BINARY, "--layout=sbs", source, "-o", one_core})
                  .exit_status,
              0);
    const std::string bytes = read_file(first);
    EXPECT_TRUE(read_file(again) == bytes) << container;
    EXPECT_TRUE(read_file(one_core) == bytes) << container;
  }
}

// A damaged film is made of what the decoder could make, and the warning
// says so, naming the film (the libraries' own lines are not printed);
// --quiet silences both. --measure on a film ends when it has measured.
TEST(film, damaged_says_so_and_measured_ends) {
  NEED_FILMS();
  scratch_dir dir;
  const std::string good = make_film(dir, "good.mkv", {});
  std::string bytes = read_file(good);
  // 200 flipped bytes past the header, as a bad disk or transfer leaves.
  for (size_t i = 0; i < 200; ++i) bytes[4096 + (i * 7919) % (bytes.size() - 8192)] ^= 0x5a;
  const std::string garbled = dir.write("garbled.mkv", bytes);
  const std::string out = dir.path("out.mkv");
  process_result r = run_tool({"--layout=sbs", garbled, "-o", out});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("anaglyph: warning: " + garbled + ": its video is damaged"),
            std::string::npos)
      << r.err;
  for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1)
    EXPECT_EQ(r.err.compare(at, 19, "anaglyph: warning: "), 0) << r.err.substr(at);
  r = run_tool({"--quiet", "--layout=sbs", garbled, "-o", out});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  // Views 8 columns apart, which measure; a run that never ended would be
  // killed here and fail the test.
  const std::string shifted = dir.path("shifted.mkv");
  run_ok(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=336x180:rate=25:duration=2", "-filter_complex",
                  "[0:v]split[a][b];[a]crop=320:180:0:0[l];[b]crop=320:180:8:0[r];[l][r]hstack",
                  "-c:v", "libx264", shifted});
  process_options bounded;
  bounded.signal_after_ms = 120000;
  bounded.signal_number = SIGKILL;
  r = run_tool({"--measure", "--layout=sbs", shifted, "0"}, bounded);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("offset=", 0), 0u) << r.out;
}

// A film's frames in flight, both views and the encoder's own frames are
// counted in --memory-limit: a film too large is refused at once, and one
// that fits keeps to the limit (beside the program's code and libraries,
// some 30 MiB), as the process's own peak shows.
TEST(film, keeps_within_the_memory_limit) {
  NEED_FILMS();
  NEED(::access("/usr/bin/taskset", X_OK) == 0, "taskset (util-linux)");
  scratch_dir dir;
  const std::string film = dir.path("large.mkv");
  run_ok(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:size=2000x1000:rate=25",
                  "-frames:v", "5", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", film});
  const std::string out = dir.path("out.mkv");
  constexpr long program_kb = 48 * 1024;
  for (const char* codec : {"--codec=h264", "--codec=hevc", "--codec=ffv1"}) {
    process_result r = run_tool({"--memory-limit=100M", codec, "--layout=sbs", film, "-o", out});
    EXPECT_EQ(r.exit_status, 1) << codec;
    EXPECT_NE(r.err.find("more than the"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("of the limit of 100 MiB: --memory-limit=SIZE raises it"),
              std::string::npos)
        << r.err;
    // (A sanitizer's tree takes memory of its own for every allocation.)
    if (!sanitized_build) {
      EXPECT_LT(r.peak_memory_kb, program_kb + 16 * 1024) << codec;
    }
    r = run_tool({"--memory-limit=600M", codec, "--layout=sbs", film, "-o", out});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    if (!sanitized_build) {
      EXPECT_LT(r.peak_memory_kb, 600 * 1024 + program_kb) << codec;
    }
  }
  // Less than the encoder needs, more than the decoding (on one core, so
  // that the decoder's threads are few): refused at the first frame.
  const process_result r =
      run_process("/usr/bin/taskset", {"-c", "0", ANAGLYPH_BINARY, "--memory-limit=200M",
                                       "--codec=ffv1", "--layout=sbs", film, "-o", out});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find(" frames to encode needs "), std::string::npos) << r.err;
}

// The stereo signal a film's container or its H.264 frame-packing SEI
// carries (as ffmpeg writes each) gives its layout where none is given,
// and --measure says it; a film without one still asks.
TEST(film, signalled_as_stereo_is_read_in_its_layout) {
  NEED_FILMS();
  scratch_dir dir;
  // Views 8 columns apart: --measure finds 8 in the right layout only.
  const std::string packing =
      "[0:v]split[a][b];[a]crop=320:180:0:0[l];[b]crop=320:180:8:0[r];[l][r]";
  const struct {
    const char* name;
    const char* stack;
    std::vector<std::string> signal;
    const char* layout;
  } cases[] = {
      {"stereo-mode.mkv", "hstack", {"-metadata:s:v", "stereo_mode=left_right"}, "sbs"},
      {"stereo-mode-tb.mkv", "vstack", {"-metadata:s:v", "stereo_mode=top_bottom"}, "tb"},
      {"st3d.mp4", "vstack", {"-x264-params", "frame-packing=4", "-strict", "unofficial"}, "tb"},
      {"sei.mkv", "hstack", {"-x264-params", "frame-packing=3"}, "sbs"},
      {"sei-tb.mp4", "vstack", {"-x264-params", "frame-packing=4"}, "tb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string film = dir.path(c.name);
    std::vector<std::string> args = {"-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "mandelbrot=size=336x180:rate=25",
                                     "-t",
                                     "1",
                                     "-filter_complex",
                                     packing + c.stack,
                                     "-c:v",
                                     "libx264"};
    args.insert(args.end(), c.signal.begin(), c.signal.end());
    args.push_back(film);
    run_ok(ffmpeg, args);
    process_result r = run_tool({"--measure", film, "0"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("offset=8 ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(std::string(" layout=") + c.layout + " "), std::string::npos) << r.out;
    r = run_tool({film, "-o", dir.path("out.mkv")});
    EXPECT_EQ(r.exit_status, 0) << r.err;
  }
  const std::string plain = dir.path("plain.mkv");
  run_ok(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=size=336x180:rate=25", "-t",
                  "1", "-filter_complex", packing + "hstack", "-c:v", "libx264", plain});
  const process_result r = run_tool({"--measure", plain, "0"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("is a film of one view: give its layout"), std::string::npos) << r.err;
}

// A side-by-side or top-bottom film written carries the signal players
// switch to 3-D on, in its container and in its H.264 stream, as ffprobe
// reads them; an anaglyph, which is flat, carries none; MP4 and x264 have
// no word for the right view first, Matroska has.
TEST(film, written_as_a_pair_carries_its_stereo_signal) {
  NEED_FILMS();
  scratch_dir dir;
  const std::string source = dir.path("source.mkv");
  run_ok(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=328x180:rate=25:duration=1", "-filter_complex",
                  "[0:v]split[a][b];[a]crop=320:180:0:0[l];[b]crop=320:180:8:0[r];[l][r]hstack",
                  "-c:v", "libx264", source});
  const struct {
    const char* layout;
    const char* container;
    const char* stream_says;  // ffprobe's stream side data or tag
    bool frames_say;          // the frame-packing SEI, on the first frame
  } cases[] = {
      {"--output-layout=sbs", "mkv", "stereo_mode=left_right", true},
      {"--output-layout=tb", "mkv", "stereo_mode=top_bottom", true},
      {"--output-layout=sbs-rl", "mkv", "stereo_mode=right_left", false},
      {"--output-layout=sbs", "mp4", "type=side by side", true},
      {"--output-layout=tb-half", "mp4", "type=top and bottom", true},
      {"--output-layout=sbs-rl", "mp4", nullptr, false},
      {"--method=dubois", "mkv", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.container);
    const std::string out = dir.path(std::string("out.") + c.container);
    process_result r = run_tool({c.layout, "--layout=sbs", source, "-o", out});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string stream =
        run_ok(ffprobe, {"-v", "error", "-select_streams", "v", "-show_streams", out});
    if (c.stream_says != nullptr)
      EXPECT_NE(stream.find(c.stream_says), std::string::npos) << stream;
    else
      EXPECT_EQ(stream.find("Stereo 3D"), std::string::npos) << stream;
    const std::string frame = run_ok(ffprobe, {"-v", "error", "-select_streams", "v",
                                               "-show_frames", "-read_intervals", "%+#1", out});
    EXPECT_EQ(frame.find("Stereo 3D") != std::string::npos, c.frames_say) << frame;
  }
}

// A subtitle stream's packets ("pts, duration, checksum" a line) with the
// pieces of one subtitle cut at a part's end joined again.
std::string shown_subtitles(const std::string& film) {
  std::vector<std::tuple<long long, long long, std::string>> shown;
  for (const std::string& line : lines_of(copied_packets(film, "s"))) {
    long long pts = 0, duration = 0;
    char sum[40] = "";
    if (std::sscanf(line.c_str(), "%*d, %*d, %lld, %lld, %*d, %39s", &pts, &duration, sum) == 3) {
      if (!shown.empty() && std::get<2>(shown.back()) == sum &&
          std::get<0>(shown.back()) + std::get<1>(shown.back()) == pts)
        std::get<1>(shown.back()) += duration;
      else
        shown.emplace_back(pts, duration, sum);
    }
  }
  std::string text;
  for (const auto& [pts, duration, sum] : shown)
    text += std::to_string(pts) + ", " + std::to_string(duration) + ", " + sum + "\n";
  return text;
}

// The sound's packets of two films the same, each as long and with the
// same checksum, their times at most a tick apart (a time base that
// Matroska's milliseconds round).
bool same_sound_within_a_tick(const std::string& film, const std::string& other) {
  const auto packets = [](const std::string& f) {
    std::vector<std::pair<long long, std::string>> list;
    for (const std::string& line : lines_of(copied_packets(f, "a"))) {
      long long pts = 0;
      char sum[40] = "";
      if (std::sscanf(line.c_str(), "%*d, %*d, %lld, %*d, %*d, %39s", &pts, sum) == 2)
        list.emplace_back(pts, sum);
    }
    return list;
  };
  const auto a = packets(film), b = packets(other);
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].second != b[i].second || std::llabs(a[i].first - b[i].first) > 1) return false;
  return true;
}

// Parts of a film with B-frames, cut anywhere (not only at keyframes) and
// joined by ffmpeg's concat demuxer without re-encoding, are the whole
// film's frames, one for one (FFV1: the frames compare exactly), with no
// gap or repeat in their times, and its sound, packet for packet (from an
// MP4, each packet within the millisecond Matroska rounds it to); a
// subtitle shown across a cut is shown in both parts, for the same time
// once joined; --measure says where the keyframes are.
TEST(film, made_in_parts_joins_frame_for_frame) {
  NEED_FILMS();
  scratch_dir dir;
  const std::string film = dir.path("film.mkv");
  const std::string subtitles = dir.write("subtitles.srt",
                                          "1\n00:00:00,500 --> 00:00:01,000\nbefore\n\n"
                                          "2\n00:00:01,200 --> 00:00:02,300\nacross\n\n"
                                          "3\n00:00:02,500 --> 00:00:02,900\nafter\n\n");
  run_ok(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=size=336x180:rate=30",
                  "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-i", subtitles, "-t", "3",
                  "-filter_complex",
                  "[0:v]split[a][b];[a]crop=320:180:0:0[l];[b]crop=320:180:8:0[r];[l][r]hstack[v]",
                  "-map", "[v]", "-map", "1:a", "-map", "2:s", "-c:v", "libx264", "-g", "30", "-bf",
                  "3", "-c:a", "aac", "-c:s", "srt", film});
  const auto frames_of = [&](const std::string& f) {
    std::string sums;
    for (const std::string& line : lines_of(run_ok(
             ffmpeg, {"-v", "error", "-i", f, "-map", "0:v", "-f", "framemd5", "-"})))
      if (!line.empty() && line[0] != '#') sums += line.substr(line.rfind(',') + 1) + "\n";
    return sums;
  };
  // The same film in MP4 (without its subtitles, whose MP4 form Matroska
  // does not take): its own time bases, the sound's 1/48000 s and the
  // pictures' 1/16000, rounded to Matroska's milliseconds in the parts.
  const std::string mp4 = dir.path("film.mp4");
  run_ok(ffmpeg,
         {"-v", "error", "-y", "-i", film, "-map", "0:v", "-map", "0:a", "-c", "copy", mp4});
  const struct {
    std::vector<std::pair<int, int>> parts;  // first frame, count (-1: to the end)
  } cuts[] = {{{{0, 30}, {30, 30}, {60, -1}}}, {{{0, 45}, {45, 17}, {62, 28}}}};
  for (const std::string& source : {film, mp4}) {
    SCOPED_TRACE(source);
    const std::string whole = dir.path("whole.mkv");
    ASSERT_EQ(run_tool({"--codec=ffv1", "--layout=sbs", source, "-o", whole}).exit_status, 0);
    for (const auto& cut : cuts) {
      std::string list;
      for (const auto& [first, count] : cut.parts) {
        const std::string part = dir.path("part-" + std::to_string(first) + ".mkv");
        std::vector<std::string> args = {"--codec=ffv1", "--layout=sbs",
                                         "--start-frame=" + std::to_string(first)};
        if (count > 0) args.push_back("--frame-count=" + std::to_string(count));
        args.insert(args.end(), {source, "-o", part});
        const process_result r = run_tool(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        list += "file '" + part + "'\n";
      }
      const std::string joined = dir.path("joined.mkv");
      run_ok(ffmpeg, {"-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                      dir.write("parts.txt", list), "-map", "0", "-c", "copy", joined});
      const std::string expected = frames_of(whole);
      EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 90);
      EXPECT_TRUE(frames_of(joined) == expected);
      EXPECT_EQ(packet_times(joined, "v"), packet_times(whole, "v"));
      if (source == mp4) {
        EXPECT_TRUE(same_sound_within_a_tick(joined, whole));
        continue;
      }
      EXPECT_EQ(copied_packets(joined, "a"), copied_packets(whole, "a"));
      const std::string shown = shown_subtitles(whole);
      EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 3);
      EXPECT_EQ(shown_subtitles(joined), shown);
    }
  }
  // The film's first frames from the MP4, whose reader sets itself at its
  // last keyframe when told to go back to the very start.
  const std::string first = dir.path("first.mkv");
  ASSERT_EQ(run_tool({"--codec=ffv1", "--layout=sbs", "--frame-count=45", mp4, "-o", first})
                .exit_status,
            0);
  const std::string whole = dir.path("whole.mkv");
  ASSERT_EQ(run_tool({"--codec=ffv1", "--layout=sbs", film, "-o", whole}).exit_status, 0);
  std::string first_45 = frames_of(whole);
  size_t end = 0;
  for (int line = 0; line < 45; ++line) end = first_45.find('\n', end) + 1;
  first_45.resize(end);
  EXPECT_EQ(frames_of(first), first_45);
  const process_result measured = run_tool({"--measure", "--layout=sbs", film, "0"});
  EXPECT_NE(measured.out.find(" frames=90 keyframes=0,30,60\n"), std::string::npos)
      << measured.out << measured.err;
  const process_result past =
      run_tool({"--layout=sbs", "--start-frame=90", film, "-o", dir.path("x.mkv")});
  EXPECT_EQ(past.err, "anaglyph: " + film + " has 90 frames: --start-frame=90 is past its end\n");
  const process_result picture =
      run_tool({"--start-frame=1", SAMPLE_DIR "/left.ppm", SAMPLE_DIR "/right.ppm"});
  EXPECT_EQ(picture.exit_status, 1);
  EXPECT_NE(picture.err.find("--start-frame and --frame-count are for a film"), std::string::npos);
}

// A camera whose sound lags its pictures by two frames: the sound lines
// the films up to within those frames, and what moves in the pictures
// (a pattern that changes unlike itself every frame) says which frame.
TEST(film, of_two_cameras_is_lined_up_to_the_frame_by_their_pictures) {
  NEED_FILMS();
  scratch_dir dir;
  const std::string source = dir.path("source.mkv");
  run_ok(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i",
                  "life=size=336x180:rate=25:seed=7:ratio=0.2:mold=20", "-f", "lavfi", "-i",
                  "aevalsrc=0.8*sin(2*PI*440*t)*lt(mod(t\\,0.7)\\,0.05)+"
                  "0.6*sin(2*PI*660*t)*lt(mod(t+0.2\\,1.3)\\,0.04):s=44100",
                  "-t", "8", "-map", "0:v", "-map", "1:a", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                  "-c:a", "aac", source});
  // The right camera started 7 frames (0.28 s) after the left, its sound
  // 2 frames behind its pictures (0.36 s).
  const std::string left = dir.path("left.mkv"), right = dir.path("right.mkv");
  run_ok(ffmpeg, {"-v", "error", "-y", "-i", source, "-vf", "crop=320:180:0:0", "-c:v", "libx264",
                  "-c:a", "aac", left});
  run_ok(ffmpeg, {"-v", "error", "-y", "-ss", "0.28", "-i", source, "-ss", "0.36", "-i", source,
                  "-map", "0:v", "-map", "1:a", "-vf", "crop=320:180:8:0", "-c:v", "libx264",
                  "-c:a", "aac", right});
  const struct {
    std::string first, second;
    const char* sync;
  } cases[] = {{left, right, " sync=+0.280s"}, {right, left, " sync=-0.280s"}};
  for (const auto& c : cases) {
    const process_result m = run_tool({"--measure", "--sync=audio", c.first, c.second});
    ASSERT_EQ(m.exit_status, 0) << m.err;
    EXPECT_NE(m.out.find(c.sync), std::string::npos) << m.out;
  }
  // Given by hand, the sound's lag stays as given.
  const process_result given = run_tool({"--measure", "--right-start=0.36", left, right});
  ASSERT_EQ(given.exit_status, 0) << given.err;
  EXPECT_NE(given.out.find(" sync=+0.360s"), std::string::npos) << given.out;
}

// Two cameras started apart: their sounds line them up (--sync=audio says
// how far apart on --measure, and makes the anaglyph of the frames both
// show, its sound moved with the left film); --right-start gives the same
// by hand; a film without sound is one clear line.
TEST(film, of_two_cameras_is_lined_up_by_their_sound) {
  NEED_FILMS();
  scratch_dir dir;
  // A zooming picture (so that frames apart do not match) and a sound of
  // two beeps at periods that never meet, six seconds of it.
  const std::string source = dir.path("source.mkv");
  run_ok(ffmpeg, {"-v",
                  "error",
                  "-y",
                  "-f",
                  "lavfi",
                  "-i",
                  "mandelbrot=size=336x180:rate=25",
                  "-f",
                  "lavfi",
                  "-i",
                  "aevalsrc=0.8*sin(2*PI*440*t)*lt(mod(t\\,0.7)\\,0.05)+"
                  "0.6*sin(2*PI*660*t)*lt(mod(t+0.2\\,1.3)\\,0.04):s=44100",
                  "-t",
                  "6",
                  "-map",
                  "0:v",
                  "-map",
                  "1:a",
                  "-c:v",
                  "libx264",
                  "-c:a",
                  "aac",
                  source});
  // The right camera started 7 frames (0.28 s) after the left.
  const std::string left = dir.path("left.mkv"), right = dir.path("right.mkv");
  run_ok(ffmpeg, {"-v", "error", "-y", "-i", source, "-vf", "crop=320:180:0:0", "-c:v", "libx264",
                  "-c:a", "aac", left});
  run_ok(ffmpeg, {"-v", "error", "-y", "-ss", "0.28", "-i", source, "-vf", "crop=320:180:8:0",
                  "-c:v", "libx264", "-c:a", "aac", right});
  const struct {
    std::string first, second;
    const char* sync;
  } cases[] = {{left, right, " sync=+0.280s"}, {right, left, " sync=-0.280s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sync);
    const process_result m = run_tool({"--measure", "--sync=audio", c.first, c.second});
    ASSERT_EQ(m.exit_status, 0) << m.err;
    EXPECT_NE(m.out.find(c.sync), std::string::npos) << m.out;
    // The views of one moment: 8 columns apart, not turned or scaled.
    EXPECT_EQ(m.out.rfind(c.first == left ? "offset=8 vertical=0 rotation=0.000 scale=1.0000"
                                          : "offset=-8 vertical=0 rotation=0.000 scale=1.0000",
                          0),
              0u)
        << m.out;
  }
  const std::string synced = dir.path("synced.mkv"), by_hand = dir.path("by-hand.mkv");
  process_result r = run_tool({"--sync=audio", "--codec=ffv1", left, right, "-o", synced});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = run_tool({"--right-start=0.28", "--codec=ffv1", left, right, "-o", by_hand});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(decoded_rgb(synced) == decoded_rgb(by_hand));
  // The frames both show, and the left film's sound from its frame 7 on.
  EXPECT_EQ(run_ok(ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v",
                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", synced}),
            "143\n");
  const std::string first_sound =
      run_ok(ffprobe, {"-v", "error", "-select_streams", "a", "-show_entries", "packet=pts_time",
                       "-read_intervals", "%+#1", "-of", "csv=p=0", synced});
  EXPECT_LT(std::fabs(std::atof(first_sound.c_str())), 0.05) << first_sound;
  // The sound's film longer than the other: its sound ends with the frames
  // both show (of the left film's first 5 s, those after the right film's
  // start), not with its own.
  const std::string short_left = dir.path("short-left.mkv"), ends = dir.path("ends.mkv");
  run_ok(ffmpeg, {"-v", "error", "-y", "-i", left, "-t", "5", "-c:v", "libx264", "-c:a", "aac",
                  short_left});
  r = run_tool({"--right-start=-0.28", "--codec=ffv1", right, short_left, "-o", ends});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto probed = [&](const char* stream, const char* entries) {
    std::vector<std::string> args = {"-v", "error", "-count_frames", "-show_entries", entries,
                                     "-of", "csv=p=0", ends};
    if (*stream != 0) args.insert(args.begin(), {"-select_streams", stream});
    return std::atof(run_ok(ffprobe, args).c_str());
  };
  const double frames = probed("v", "stream=nb_read_frames");
  ASSERT_LT(frames, 143) << "the sound's film (143 frames) has frames not shown";
  EXPECT_NEAR(probed("", "format=duration") - probed("v", "stream=start_time"), frames / 25, 0.01);
  // No sound to line up by.
  const std::string silent = dir.path("silent.mkv");
  run_ok(ffmpeg, {"-v", "error", "-y", "-i", right, "-an", "-c:v", "copy", silent});
  r = run_tool({"--sync=audio", left, silent, "-o", dir.path("x.mkv")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find(silent + ": a film without sound that can be decoded"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("give --right-start=SECONDS"), std::string::npos);
}

// A film of three scenes (three pictures, their views 8, 24 and 4 columns
// apart): --align=scenes finds the cuts, measures each scene once and keeps
// its offset until the next; --measure prints a line a scene.
TEST(film, of_scenes_is_converged_scene_by_scene) {
  NEED_FILMS();
  scratch_dir dir;
  const std::string film = dir.path("scenes.mkv");
  std::string graph;
  const char* sources[] = {"mandelbrot", "testsrc", "cellauto"};
  const int apart[] = {8, 24, 4};
  std::vector<std::string> args = {"-v", "error", "-y"};
  for (int i = 0; i < 3; ++i) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 std::string(sources[i]) + "=size=360x180:rate=25" + (i == 2 ? ":rule=30" : "")});
    const std::string n = std::to_string(i);
    graph += "[" + n + ":v]trim=duration=2,setpts=PTS-STARTPTS,split[a" + n + "][b" + n + "];[a" +
             n + "]crop=320:180:0:0[l" + n + "];[b" + n +
             "]crop=320:180:" + std::to_string(apart[i]) + ":0[r" + n + "];[l" + n + "][r" + n +
             "]hstack[s" + n + "];";
  }
  graph += "[s0][s1][s2]concat=n=3:v=1:a=0";
  args.insert(args.end(), {"-filter_complex", graph, "-c:v", "libx264", "-crf", "12", film});
  run_ok(ffmpeg, args);
  const process_result m = run_tool({"--measure", "--align=scenes", "--layout=sbs", film});
  ASSERT_EQ(m.exit_status, 0) << m.err;
  EXPECT_EQ(m.out.find("scene=1 frame=0 time=0.00s offset=8 vertical=0 "), 0u) << m.out;
  EXPECT_NE(m.out.find("\nscene=2 frame=50 time=2.00s offset=24 vertical=0 "), std::string::npos)
      << m.out;
  EXPECT_NE(m.out.find("\nscene=3 frame=100 time=4.00s offset=4 vertical=0 "), std::string::npos)
      << m.out;
  EXPECT_EQ(std::count(m.out.begin(), m.out.end(), '\n'), 3) << m.out;
  // Each frame made at its scene's offset: as the frame alone at it.
  const std::string made = run_tool({"--align=scenes", "--layout=sbs", film}).out;
  const size_t frame_bytes = made.size() / 150;
  ASSERT_EQ(made.size(), frame_bytes * 150);
  for (const auto& [frame, offset] : {std::pair<int, int>{10, 8}, {60, 24}, {110, 4}}) {
    const std::string one = dir.path("frame.ppm");
    run_ok(ffmpeg, {"-v", "error", "-y", "-i", film, "-vf",
                    "select=eq(n\\," + std::to_string(frame) + ")", "-frames:v", "1", one});
    const std::string alone = run_tool({"--layout=sbs", one, std::to_string(offset)}).out;
    EXPECT_TRUE(made.substr(static_cast<size_t>(frame) * frame_bytes, frame_bytes) == alone)
        << "frame " << frame;
  }
}

}  // namespace
