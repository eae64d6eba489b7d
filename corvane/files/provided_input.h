// Inputs that another part of the program writes into a pipe (a film's
// decoded frames), opened by the name they stand for, so that reports name
// the film and not the pipe. Not part of the public interface but for
// pm_provideinput.
#pragma once

// Takes the descriptor provided for name, or -1 where there is none; it is
// then the caller's.
int provided_input_take(const char* name);

// Whether name has a descriptor provided.
bool provided_input_is(const char* name);

// Forgets (and closes) every descriptor provided; part of pm_release_all.
void provided_input_release_all();
