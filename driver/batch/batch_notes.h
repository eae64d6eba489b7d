// What a pair's run inside --batch tells the batch besides its report: its
// depth where it spans more than the budget, so that the batch says so in
// one line for all its pairs. The note travels on the run's standard error
// pipe as a line of its own, which the batch takes out of the report.
#pragma once

#include <string>

// Writes the note (a share of the width) on standard error.
void note_depth_for_batch(double depth);

// Takes the notes out of what a run wrote; returns the depth noted, or -1
// where there is none.
double take_depth_note(std::string* said);
