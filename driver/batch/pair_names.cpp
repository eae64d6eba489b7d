/*
 * Sorts picture files into left and right pairs by the endings of their names. Each file's stem,
 * its name without folder and extension, is matched against side endings, and what remains, with
 * the folder put back in front, is the key under which the two sides meet. Files already marked
 * single become pairs with an empty right side, and whatever lacks a partner goes to the alone
 * list.
 */
#include "pair_names.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

bool is_separator(char c) { return c == '_' || c == '-' || c == '.' || c == ' '; }

// Only the stem is lowered before comparing, so word must be given in lower case.
bool ends_with_word(const std::string& stem, const char* word) {
  const size_t n = std::char_traits<char>::length(word);
  if (stem.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(stem[stem.size() - n + i])) != word[i])
      return false;
  return true;
}

std::string stem_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  // A dot in first place is kept, so a name such as ".l" does not become empty.
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return base;
}

}  // namespace

// The first rule that fits wins, so the separated forms must precede the bare letters: "IMG_L"
// gives "IMG", where the bare "l" rule would give "IMG_". Returns 0, with name untouched, when
// nothing fits.
char side_of_stem(const std::string& stem, std::string* name) {
  const struct {
    const char* word;
    char side;
    bool separated;
  } rules[] = {{"left", 'l', true}, {"right", 'r', true}, {"l", 'l', true},
               {"r", 'r', true},    {"l", 'l', false},    {"r", 'r', false}};
  for (const auto& rule : rules) {
    if (!ends_with_word(stem, rule.word)) continue;
    size_t keep = stem.size() - std::char_traits<char>::length(rule.word);
    if (rule.separated) {
      if (keep < 2 || !is_separator(stem[keep - 1])) continue;
      --keep;
    } else if (keep < 1) {
      continue;
    }
    *name = stem.substr(0, keep);
    return rule.side;
  }
  return 0;
}

void pair_by_names(const std::vector<std::string>& files, const std::vector<bool>& single,
                   std::vector<named_pair>* pairs, std::vector<std::string>* alone) {
  struct sides {
    std::string name, left, right;
  };
  std::map<std::string, sides> by_name;
  std::vector<std::string> order;  // the names, first seen first
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string stem = stem_of(files[i]);
    if (single[i]) {
      pairs->push_back({stem, files[i], ""});
      continue;
    }
    std::string name;
    const char side = side_of_stem(stem, &name);
    if (side == 0) {
      alone->push_back(files[i]);
      continue;
    }
    // The two views of a pair lie in one folder.
    const size_t slash = files[i].rfind('/');
    const std::string key =
        (slash == std::string::npos ? std::string() : files[i].substr(0, slash + 1)) + name;
    sides& s = by_name[key];
    std::string& slot = side == 'l' ? s.left : s.right;
    if (!slot.empty()) {
      // A second file for the same side: the first keeps it.
      alone->push_back(files[i]);
      continue;
    }
    // Must run before slot is filled: both sides are empty only at a key's first file, so each key
    // is listed once.
    if (s.left.empty() && s.right.empty()) order.push_back(key);
    s.name = name;
    slot = files[i];
  }
  for (const std::string& key : order) {
    const sides& s = by_name[key];
    if (s.left.empty() || s.right.empty())
      alone->push_back(s.left.empty() ? s.right : s.left);
    else
      pairs->push_back({s.name, s.left, s.right});
  }
  // Brings equal names from different folders together; plan_the_pairs compares only neighbours to
  // find them.
  std::stable_sort(pairs->begin(), pairs->end(),
                   [](const named_pair& a, const named_pair& b) { return a.name < b.name; });
}
