// Which files of a batch make a pair, by their names: the stem (the name
// without its folder and its last extension) ends in a side, and the two
// sides of one NAME pair up. The sides, tried in this order, any case:
//   NAME_left, NAME-left, NAME.left, NAME left  (and right)
//   NAME_L, NAME-L, NAME.L, NAME L              (and R)
//   NAMEl, NAMEr
// The two views of a pair lie in one folder. A file that is a pair by
// itself (an MPO, or any file with --layout) is named by its whole stem.
#pragma once

#include <string>
#include <vector>

struct named_pair {
  std::string name;   // what the anaglyph is called, without an extension
  std::string left;   // the file, or the pair's one file
  std::string right;  // empty for a pair in one file
};

// Sorts files into pairs, by name. single[i] says that files[i] is a pair
// by itself. Files without their other side go to alone, in order.
void pair_by_names(const std::vector<std::string>& files, const std::vector<bool>& single,
                   std::vector<named_pair>* pairs, std::vector<std::string>* alone);

// The side and the NAME a stem says: 'l', 'r', or 0 when it names none.
char side_of_stem(const std::string& stem, std::string* name);
