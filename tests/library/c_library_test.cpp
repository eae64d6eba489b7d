// libanaglyph as a C program sees it: installed with cmake --install, the
// example built with cc and pkg-config alone, and its files the command's,
// byte for byte; a failure the command's line.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "anaglyph.h"
#include "pnm_fixture.h"
#include "process.h"
#include "tool_process.h"

namespace {

// The library installed into a scratch prefix and the example built
// against it, as its comment says to build it.
std::string build_example(const scratch_dir& dir) {
  // The prefix lies inside the caller's scratch folder, so the installed library lasts only as
  // long as that folder does, and the program built here must be run before it goes.
  const std::string prefix = dir.path("prefix");
  process_result r =
      run_process(CMAKE_COMMAND, {"--install", PROJECT_BINARY_DIR, "--prefix", prefix});
  // A non-fatal check is used because the function returns a string, and GoogleTest's fatal
  // assertions need a void function. After a failed step the rest still runs and adds its own
  // failures.
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string program = dir.path("anaglyph_files");
  // PKG_CONFIG_PATH is exported by a command of its own because the shell expands $(pkg-config
  // ...) before an assignment placed in front of cc would take effect. The rpath lets the program
  // find the library in the scratch prefix at run time without a loader variable.
  r = run_process("/bin/sh",
                  {"-c", "PKG_CONFIG_PATH='" + prefix +
                             "/lib/pkgconfig' && export PKG_CONFIG_PATH && cc " EXAMPLE_FLAGS
                             " -Wall -Wextra -Werror '" SAMPLE_DIR
                             "/anaglyph_files.c' $(pkg-config --cflags --libs "
                             "anaglyph) -Wl,-rpath,'" +
                             prefix + "/lib' -o '" + program + "'"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return program;
}

TEST(c_library, example_writes_the_commands_files) {
  scratch_dir dir;
  const std::string example = build_example(dir);
  const struct {
    const char* left;
    const char* right;
    const char* out;
  } cases[] = {
      {SAMPLE_DIR "/left.ppm", SAMPLE_DIR "/right.ppm", "plain.ppm"},
      {SAMPLE_DIR "/aloe-left.ppm", SAMPLE_DIR "/aloe-right.ppm", "aloe.png"},
      {SAMPLE_DIR "/chess-left.jpg", SAMPLE_DIR "/chess-right.jpg", "chess.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string from_library = dir.path(std::string("library-") + c.out);
    const std::string from_command = dir.path(std::string("command-") + c.out);
    process_result r = run_process(example, {c.left, c.right, from_library});
    // Both statuses are asserted before the files are read, since read_file gives an empty string
    // for a file that cannot be opened and two absent files would compare equal.
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(run_tool({c.left, c.right, "-o", from_command}).exit_status, 0);
    EXPECT_TRUE(read_file(from_library) == read_file(from_command));
  }
  // A failure is the command's line, under the example's name.
  const std::string missing = dir.path("missing.ppm");
  const process_result library =
      run_process(example, {SAMPLE_DIR "/left.ppm", missing, dir.path("x.png")});
  const process_result command =
      run_tool({SAMPLE_DIR "/left.ppm", missing, "-o", dir.path("x.png")});
  EXPECT_EQ(library.exit_status, 1);
  // Each line is compared from its first ": " on, which drops the differing program names. If a
  // line has no such mark, find gives npos and substr throws, which fails the test.
  EXPECT_EQ(library.err.substr(library.err.find(": ")), command.err.substr(command.err.find(": ")));
}

// Contexts on threads of their own, at once: files and pictures in memory
// as one thread alone makes them (the thread sanitizer's tree runs this).
TEST(c_library, four_threads_at_once_make_what_one_makes) {
  scratch_dir dir;
  const std::string left = SAMPLE_DIR "/chess-left.jpg", right = SAMPLE_DIR "/chess-right.jpg";
  // The low bit of job picks the method and the next bit picks align, so jobs 0 to 3 cover the
  // four combinations; job 2 is dubois with a null align. Each call has its own context, and the
  // paths captured by reference are only read.
  const auto make = [&](int job, const std::string& out) {
    anaglyph_context* ctx = anaglyph_context_new();
    anaglyph_options options{};
    options.method = job % 2 == 0 ? "dubois" : "gray";
    options.align = job % 4 < 2 ? "" : nullptr;
    options.threads = 2;
    const anaglyph_status status =
        anaglyph_make_files(ctx, left.c_str(), right.c_str(), out.c_str(), &options);
    EXPECT_EQ(status, ANAGLYPH_OK) << anaglyph_message(ctx);
    anaglyph_context_free(ctx);
  };
  for (int job = 0; job < 4; ++job) make(job, dir.path("alone-" + std::to_string(job) + ".png"));
  std::vector<std::thread> threads;
  // Each of the four jobs runs twice in the crowd, so equal work also overlaps: together-5 is made
  // as job 1 and must match alone-1.
  for (int job = 0; job < 8; ++job)
    threads.emplace_back(make, job % 4, dir.path("together-" + std::to_string(job) + ".png"));
  // The joins come before the files are compared, and before the captured paths go out of scope.
  for (std::thread& t : threads) t.join();
  for (int job = 0; job < 8; ++job)
    EXPECT_TRUE(read_file(dir.path("together-" + std::to_string(job) + ".png")) ==
                read_file(dir.path("alone-" + std::to_string(job % 4) + ".png")))
        << job;
}

// A picture in memory and the file of the same pixels make one anaglyph.
TEST(c_library, pictures_in_memory_are_their_files) {
  const test_image l = read_with_library(SAMPLE_DIR "/aloe-left.ppm");
  const test_image r = read_with_library(SAMPLE_DIR "/aloe-right.ppm");
  // Multiplying by 257 spreads 0..255 exactly over 0..65535: 128 becomes 32896 and 255 becomes
  // 65535. A row takes 6 bytes a pixel, three samples of two bytes. The picture only points into
  // the vector, which must therefore outlive it and not grow afterwards.
  const auto picture_of = [](const test_image& image, std::vector<uint16_t>* samples) {
    for (const rgb_pixel& p : image.pixels)
      samples->insert(samples->end(),
                      {static_cast<uint16_t>(p.r * 257), static_cast<uint16_t>(p.g * 257),
                       static_cast<uint16_t>(p.b * 257)});
    return anaglyph_picture{
        image.width, image.height, 3, 65535, static_cast<size_t>(image.width) * 6, samples->data()};
  };
  std::vector<uint16_t> left_samples, right_samples;
  const anaglyph_picture left = picture_of(l, &left_samples), right = picture_of(r, &right_samples);
  anaglyph_context* ctx = anaglyph_context_new();
  anaglyph_options options{};
  options.method = "dubois";
  anaglyph_picture made{};
  ASSERT_EQ(anaglyph_make(ctx, &left, &right, &options, &made), ANAGLYPH_OK)
      << anaglyph_message(ctx);
  scratch_dir dir;
  // The copy taken by value leaves l and r as they were. With maxval 65535 the encoder writes two
  // bytes a sample, so the file holds the same numbers as the picture in memory.
  const auto wide = [](test_image image) {
    image.maxval = 65535;
    for (rgb_pixel& p : image.pixels) p = {p.r * 257, p.g * 257, p.b * 257};
    return image;
  };
  const std::string lf = dir.write("l.ppm", encode_pnm(wide(l), '6'));
  const std::string rf = dir.write("r.ppm", encode_pnm(wide(r), '6'));
  const test_image expected = parse_raw_ppm(run_tool({"--method=dubois", lf, rf}).out);
  ASSERT_EQ(made.width, expected.width);
  ASSERT_EQ(made.maxval, 65535u);
  const auto* samples = static_cast<const uint16_t*>(made.pixels);
  // Differing pixels are counted rather than checked one by one, so a mismatch gives one failure
  // with its extent instead of a line for each pixel.
  size_t differing = 0;
  for (size_t i = 0; i < expected.pixels.size(); ++i)
    differing += samples[3 * i] != expected.pixels[i].r ||
                 samples[3 * i + 1] != expected.pixels[i].g ||
                 samples[3 * i + 2] != expected.pixels[i].b;
  EXPECT_EQ(differing, 0u);
  anaglyph_picture_free(&made);
  // Misuse is a status and a line, never a crash.
  anaglyph_picture bad = left;
  // Everything but the stride is still valid, so the status and message can only come from a row
  // said to be 2 bytes long.
  bad.stride = 2;
  EXPECT_EQ(anaglyph_make(ctx, &bad, &right, &options, &made), ANAGLYPH_MISUSE);
  EXPECT_NE(std::string(anaglyph_message(ctx)).find("fewer than a row holds"), std::string::npos);
  anaglyph_context_free(ctx);
}

}  // namespace
