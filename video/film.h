// Films, read and written through the ffmpeg libraries. A film's video is
// decoded on a thread of its own into raw PPM frames (8-bit RGB, converted
// with the matrix its colour tags name) written into a channel, which the run
// reads under the film's name as any stream of frames; the anaglyph's PPM
// frames go into another channel, whose thread encodes them (H.264, HEVC or
// FFV1), with the source's timestamps, rate, colour tags and aspect, and
// muxes them with the source's sound and subtitles, copied as they are.
// The channels (pipes inside the process) bound the frames in flight to a few.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane.h"
#include "film_types.h"

// Whether the film libraries were built in, and what they read (for
// --version).
bool video_built_in();
const char* video_formats();

// Why films cannot be read or written here (the libraries left out of the
// build, or the module not found), or null where they can.
const char* why_no_films();

// Where the film module is looked for, in order: beside the program, in
// the library folder beside its own, and in the install libdir; only the
// last where the program's folder is unknown ("").
std::vector<std::string> film_module_folders(const std::string& program_folder);

// Whether name is a film, by its content: a file the image library does not
// read (no PNM, JPEG, PNG or HEIF) that holds a video stream.
bool is_film(const char* name);

// Whether an output name asks for a film (.mkv, .mp4, .mov, .webm, .avi).
bool names_a_film(const char* name);

struct film_source;

// Opens a film and starts decoding it into a channel provided to the image
// library under its name (pm_provideinput), keeping its frames' times for
// a film made of it where asked. A film that cannot be read (no video
// stream, an unknown codec, two views in one HEVC stream) is reported
// here, before anything is written.
film_source* start_film_source(const char* name, bool keeps_times);

// Whether the film has sound or subtitles to copy.
bool film_has_sound(const film_source* source);

// What the first of two films must share with the second: its frame rate.
void check_films_agree(const film_source* left, const film_source* right);

// After the run and the film made of it: waits for the decoding to end,
// frees the source and reports what it met (a failure ends the run; a
// damaged end is a warning).
void finish_film_source(film_source* source);

struct film_sink;

// Starts encoding a film into the descriptor of a file output (pm_openw,
// written and seeked here; name for the container's kind and reports):
// the PPM frames written into the returned channel (*frames) become its video,
// with timing and tags from source, and sound and subtitles copied from
// sound (the left film, or the right where the left has none).
film_sink* start_film_sink(int file, const char* name, const film_source* source,
                           const film_source* sound, const film_settings& settings, int* frames);

// After the frames' channel is closed: waits for the encoder and the muxer,
// frees the sink and reports a failure.
void finish_film_sink(film_sink* sink);
