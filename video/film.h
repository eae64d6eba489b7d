// Films, read and written through the ffmpeg libraries. A film's video is
// decoded on a thread of its own into a few frames of 8-bit RGB (converted
// with the matrix its colour tags name), which the run reads as a stream
// of frames (pm_openrowsource); the anaglyph's frames go into a stream the
// film's encoder takes (pm_openrowsink), whose thread encodes them (H.264,
// HEVC or FFV1) with the source's timestamps, rate, colour tags, aspect and
// stereo signalling, and muxes them with the source's sound and subtitles,
// copied as they are. The frames in flight are few, and counted in the
// context's memory budget.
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

// Why name is neither a picture nor a film: the line to say (it does not
// exist, holds no video, cannot be read, ...); empty for a picture, or a
// name that is no regular file.
std::string why_not_a_film(const char* name);

// Whether an output name asks for a film (.mkv, .mp4, .mov, .webm, .avi).
bool names_a_film(const char* name);

struct film_source;

// Opens a film and starts decoding it as reading says: its decoder's
// threads, its frames' times kept for a film made of it, a part of it (a
// part from frame N: the decoder starts at the keyframe before N, and
// nothing before N comes out), indexed first where asked. A film that cannot be read (no video
// stream, an unknown codec, two views in one HEVC stream, frames larger than the memory limit
// allows in flight) fails here, before anything is written.
pm_status open_film_source(pm_context* ctx, const char* name, const film_reading& reading,
                           film_source** source);

// A stream of the film's frames: the first stream opened reads from the
// first frame; a stream opened after it (the run, after a measuring pass
// over the first frame) reads that first frame again, then goes on.
pm_status open_film_stream(film_source* source, pm_stream** stream);

// What the film says of itself.
film_facts film_facts_of(film_source* source);

// What the first of two films must share with the second: frame rate, size.
pm_status check_films_agree(const film_source* left, const film_source* right);

// After the run (or when no more frames are wanted: --measure): stops the
// decoding, frees the source and says what it met (damaged packets and an
// early end as warnings); a failure of its own is the status.
pm_status finish_film_source(film_source* source);

struct film_sink;

// Starts encoding a film into file, an output of pm_openwrite (named name,
// whose extension chooses the container): the frames written into the
// returned stream (*frames) become its video, with timing and tags from
// source, and sound and subtitles copied from sound. The container and the
// codec are checked here, before any frame: a film that cannot be so
// written fails at once.
pm_status open_film_sink(pm_context* ctx, pm_stream* file, const char* name, film_source* source,
                         const film_source* sound, const film_settings& settings, film_sink** sink,
                         pm_stream** frames);

// After the frames' stream was closed: waits for the encoder and the muxer,
// frees the sink; its failure is the status. Abandoned, it stops at once.
pm_status finish_film_sink(film_sink* sink);
void abandon_film_sink(film_sink* sink);

// The loudness of a film's sound over its first seconds: the mean
// magnitude of each bin_seconds bin, its channels averaged. A film with no
// sound that can be decoded fails.
pm_status film_sound_envelope(pm_context* ctx, const char* name, double seconds, double bin_seconds,
                              std::vector<float>* envelope);
