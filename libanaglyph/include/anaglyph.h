/* libanaglyph: the anaglyph command's work, for other programs to call.
 *
 * A context holds what one caller's runs share (the last failure's
 * message, where warnings go); each call takes the options as a struct
 * whose zero value is the command's default, and returns a status. A
 * failure's message is the line the command would print, without its
 * "anaglyph: ", and stays on the context until the next call.
 *
 *   anaglyph_context* ctx = anaglyph_context_new();
 *   anaglyph_options options = {0};
 *   options.method = "dubois";
 *   options.align = "near";
 *   if (anaglyph_make_files(ctx, "left.jpg", "right.jpg", "anaglyph.jpg", &options) != 0)
 *     fprintf(stderr, "%s\n", anaglyph_message(ctx));
 *   anaglyph_context_free(ctx);
 *
 * Threads: a context is used by one thread at a time; any number of
 * contexts work at once, each on threads of its own (options.threads).
 * Files are written as the command writes them: in place only once whole.
 * Memory: a run takes what the command's takes (see anaglyph(1)); a
 * picture given or made in memory is the caller's besides.
 * Build with: cc prog.c $(pkg-config --cflags --libs anaglyph)
 */
#ifndef ANAGLYPH_H
#define ANAGLYPH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum anaglyph_status {
  ANAGLYPH_OK = 0,
  ANAGLYPH_BAD_INPUT = 1,   /* an input that is not what it claims to be */
  ANAGLYPH_IO_ERROR = 2,    /* a file that cannot be read or written */
  ANAGLYPH_NO_MEMORY = 3,   /* more than the memory limit, or than there is */
  ANAGLYPH_UNSUPPORTED = 4, /* a format or codec this build cannot handle */
  ANAGLYPH_MISUSE = 5       /* options that cannot be, or a call out of turn */
} anaglyph_status;

typedef struct anaglyph_context anaglyph_context;

/* The options, each as the command's option of that name; zero (or NULL)
 * is the command's default. Names are the command's values: method
 * "dubois", glasses "red-cyan", align "near", layout "sbs", ... */
typedef struct anaglyph_options {
  const char* method;        /* --method: NULL for gray */
  const char* glasses;       /* --glasses: NULL for red-cyan */
  int swap;                  /* --swap */
  int has_offset;            /* the offset below is given (else 30, the */
  int offset;                /* file's own, or --align's) */
  const char* align;         /* --align=VALUE: NULL for none, "" for near */
  int crop;                  /* --crop */
  int match_colors;          /* --match-colors */
  int float_window;          /* --float-window */
  double crosstalk_first;    /* --crosstalk=F,O in per cent; both 0 for */
  double crosstalk_other;    /* none */
  double vertical;           /* --vertical: rows (0 for none) */
  double rotate;             /* --rotate: degrees (0 for none) */
  double scale;              /* --scale (0 for none) */
  const char* layout;        /* --layout: both views in one input */
  const char* output_layout; /* --output-layout: the pair, not an anaglyph */
  const char* matrix;        /* --matrix=FILE */
  const char* display;       /* --display */
  double depth_budget;       /* --depth-budget in per cent (0: 6.7) */
  int quality;               /* --quality of a JPEG (0: 92) */
  int strip;                 /* --strip */
  int no_gps;                /* --no-gps */
  int no_orientation;        /* --no-orientation */
  const char* codec;         /* --codec of a film */
  int has_crf;               /* the crf below is given (else 18) */
  int crf;
  const char* pix_fmt;     /* --pix-fmt of a film */
  int threads;             /* --threads (0: the cores available) */
  size_t memory_limit_mib; /* --memory-limit in MiB (0: 1024) */
  int quiet;               /* --quiet: no warnings */
} anaglyph_options;

/* A picture in memory: rows of width pixels of channels samples (1 for
 * grey, 3 for RGB), each sample a uint8_t (maxval up to 255) or a
 * uint16_t in the machine's byte order (maxval above 255); rows stride
 * bytes apart. */
typedef struct anaglyph_picture {
  int width, height;
  int channels;
  unsigned maxval;
  size_t stride;
  void* pixels;
} anaglyph_picture;

/* What --measure prints, as numbers and as its line. */
typedef struct anaglyph_measurement {
  int offset;
  double vertical, rotation, scale, keystone_x, keystone_y;
  double left_rotation, left_keystone; /* 0 unless the line has them */
  double radial_k1, radial_k2;         /* both lenses' bend; 0 unless the line has it */
  long matches;
  double residual;
  double nearest, farthest; /* per cent of the width */
  char line[1024];          /* the line itself, without its newline */
} anaglyph_measurement;

anaglyph_context* anaglyph_context_new(void);
void anaglyph_context_free(anaglyph_context* ctx);

/* The last failure's message ("" after a success). */
const char* anaglyph_message(const anaglyph_context* ctx);

/* Where warnings go: to handler, one line at a time without "anaglyph: "
 * (by default, standard error, as the command prints them). */
void anaglyph_set_warning_handler(anaglyph_context* ctx,
                                  void (*handler)(void* user, const char* line), void* user);

/* The anaglyph of two files (right NULL: one file holding both views, by
 * options.layout or its content) written to output, in the format its
 * extension asks; films too. As anaglyph LEFT RIGHT -o OUTPUT. */
anaglyph_status anaglyph_make_files(anaglyph_context* ctx, const char* left, const char* right,
                                    const char* output, const anaglyph_options* options);

/* The anaglyph (or with options.output_layout, the pair) of two pictures
 * in memory (right NULL: left holds both, as options.layout says), into
 * result: 8-bit or 16-bit RGB as the command's PPM would be. Free it with
 * anaglyph_picture_free. */
anaglyph_status anaglyph_make(anaglyph_context* ctx, const anaglyph_picture* left,
                              const anaglyph_picture* right, const anaglyph_options* options,
                              anaglyph_picture* result);
void anaglyph_picture_free(anaglyph_picture* picture);

/* The measurement of two files, or of two pictures in memory. */
anaglyph_status anaglyph_measure_files(anaglyph_context* ctx, const char* left, const char* right,
                                       const anaglyph_options* options,
                                       anaglyph_measurement* measurement);
anaglyph_status anaglyph_measure(anaglyph_context* ctx, const anaglyph_picture* left,
                                 const anaglyph_picture* right, const anaglyph_options* options,
                                 anaglyph_measurement* measurement);

/* "1.0.0", and what this build reads and writes. */
const char* anaglyph_version(void);
const char* anaglyph_formats(void);

#ifdef __cplusplus
}
#endif

#endif
