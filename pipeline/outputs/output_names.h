// The names of the files a run writes beside its output's name.
#pragma once

#include <string>

// A file of one view, named for the pair's file: NAME.png as NAME_L.png
// (side "_L") or NAME_R.png, as --output-layout=separate writes them.
std::string view_file_name(const std::string& path, const char* side);
