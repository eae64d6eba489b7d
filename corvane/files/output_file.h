// Output files written safely, as sort -o and editors write them: the
// picture goes to a new temporary file beside the target, which is renamed
// over the target only once everything was written and closed. Where the
// file system allows, the temporary file has no name until then (O_TMPFILE,
// linked in at the end), so that even a run killed outright leaves nothing
// behind; elsewhere it is a hidden ".NAME.XXXXXX" that a failed run, or one
// ended by a signal it can catch, removes. The target is never left
// half-written.
#pragma once

#include <cstddef>

struct output_file;

// Opens name for writing. A symbolic link is followed, so that its target is
// replaced and the link kept. When the target is a regular file or does not
// exist, returns a descriptor on a new temporary file in the target's
// folder and sets *file; it gets the target's permission bits, or those of
// a fresh file (0666 less the umask). Anything else that exists (a device,
// a FIFO) is written to directly, and *file is nullptr. On failure returns
// -1 with a report line in error.
int output_file_open(const char* name, output_file** file, char* error, size_t error_size);

// After the temporary file was written: closes fd (its descriptor), gives
// the file a name where it has none, and renames it over the target. On
// failure the temporary file is removed and false returned with a report
// line in error.
bool output_file_commit(output_file* file, int fd, char* error, size_t error_size);

// Removes the temporary file and forgets it (a run that failed).
void output_file_discard(output_file* file);

// Removes every temporary file not yet committed: the failure path. The
// records stay until output_file_discard frees them.
void output_file_discard_all();
