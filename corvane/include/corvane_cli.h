// The image library's operations for a command-line program: ppm_init
// makes the program's one context, and each operation here turns a
// failure into its one line on standard error, "NAME: message", and ends
// the process with status 1, after writing out what standard output holds
// (so that a failed run keeps the rows it finished) and removing any
// temporary output. Everything else of a program goes through corvane.h,
// whose statuses pm_check turns into the same line and exit. One thread:
// the program's first.
#pragma once

#include "corvane.h"

// Takes the program name from argv[0] for reports, makes sure that file
// descriptors 0, 1 and 2 are open (a closed one is opened on /dev/null, so
// that no file opened later takes its place: standard input then reads as
// empty, and writing standard output fails), makes the program's context
// (its warnings printed as "NAME: warning: ..."), and keeps the ending
// signals' default where the program's caller left it. When the only
// argument is --version, prints "NAME VERSION" and exits 0. When it is
// --help or -h, the option is removed and the next pm_usage call prints its
// usage line on standard output and exits 0. Every other argument is left.
void ppm_init(int* argc, char** argv);

// The program's context, made by ppm_init.
pm_context* pm_clicontext();

// Ends the run where status is a failure: the context's line, exit 1.
void pm_check(pm_status status);

// Prints "usage: NAME TEXT" on standard error and exits 1 (or, after --help,
// on standard output, followed by the help text if one was set, and exits 0).
[[noreturn]] void pm_usage(const char* text);

// Sets the name reports begin with ("NAME: message"), which ppm_init takes
// from argv[0]: for a process of the program's that runs one part of its
// work, such as a pair of a batch.
void pm_setprogramname(const char* name);
const char* pm_programname();

// Sets the text that --help prints after the usage line (lines ending in a
// newline; the library keeps the pointer, so it must live for the run).
void pm_sethelp(const char* details);

// Makes the next pm_usage call print the help, as a lone --help does; for a
// program that also accepts --help among other arguments.
void pm_request_help();

// What the program adds to --version's formats, such as the films it
// reads: called only when the version is printed (finding it out may load
// a module); to be set before ppm_init.
void pm_setversiondetails(const char* (*details)());

// Prints "NAME VERSION (formats)" on standard output and exits 0.
[[noreturn]] void pm_printversion();

// Prints "NAME: MESSAGE" on standard error and exits 1. The message is used
// as it stands; it is not a format string.
[[noreturn]] void pm_error(const char* message);

// As pm_error, with the message formatted as printf formats it.
[[noreturn]] void pm_errorf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "NAME: MESSAGE" on standard error and goes on.
void pm_message(const char* message);
void pm_messagef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The program's context's warning, as pm_warn says it.
void pm_warningf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens a file for reading; "-" is standard input (pm_openread).
pm_stream* pm_openr(const char* name);

// Opens a file for writing (pm_openwrite).
pm_stream* pm_openw(const char* name);

// The stream on standard output.
pm_stream* pm_stdout();

// Reads the header of the first image in the stream (ppm_readheader).
void ppm_readppminit(pm_stream* stream, int* width, int* height, unsigned* maxval, int* format);

// Reads the next row into width pixels; the arguments must be those the
// header gave (ppm_readrow).
void ppm_readppmrow(pm_stream* stream, rgb_pixel* row, int width, unsigned maxval, int format);

// Writes a PPM header: raw (P6) when force_plain is 0, plain (P3) otherwise.
void ppm_writeppminit(pm_stream* stream, int width, int height, unsigned maxval, int force_plain);

// Writes one row in the form the header announced.
void ppm_writeppmrow(pm_stream* stream, const rgb_pixel* row, int width, unsigned maxval,
                     int force_plain);

// Returns a buffer of count elements of size bytes (pm_allocrows on the
// program's context); it ends the program with a report when there is no
// memory for it.
void* pm_allocrow(size_t count, size_t size);

// Frees a buffer from pm_allocrow; nullptr is allowed.
void pm_freerow(void* row);

// Closes a stream (pm_closestream); standard output's descriptor too, so
// that an error the system says only at its close is a failure as well.
void pm_close(pm_stream* stream);
