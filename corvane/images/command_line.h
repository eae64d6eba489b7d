// Internal: the command-line state that pm_release_all resets.
#pragma once

// Forgets a --help request and the help text, as at start-up.
void command_line_forget_help();
