/*
 * Turns the text of a setting into a number, a size or alignment choices, and refuses what does
 * not fit with a report naming the setting and what it allows. The number parsers read the whole
 * text, so trailing characters are an error, and write a result only after its checks. Counts are
 * built on the row parser and pairs on the decimal one. A pair or an alignment can fail halfway,
 * with its first part already stored.
 */
#include "setting_values.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

pm_status bad_value(pm_context* ctx, const setting_entry& entry, const char* text) {
  return pm_fail(ctx, pm_misuse, "bad --%s value '%s' (allowed: %s)", entry.name, text,
                 entry.allowed);
}

}  // namespace

// For a word that is not in a list; bad_value is for a number that is malformed or out of range.
pm_status unknown_value(pm_context* ctx, const setting_entry& entry, const char* text) {
  return pm_fail(ctx, pm_misuse, "unknown --%s value '%s' (allowed: %s)", entry.name, text,
                 entry.allowed);
}

pm_status parse_rows(pm_context* ctx, const setting_entry& entry, const char* text, int* rows) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  bool valid = *p != '\0';
  long long value = 0;
  for (; valid && *p != '\0'; ++p) {
    // Tested before the digit is added: value is then at most INT_MAX, so ten times that plus 9
    // still fits a long long. For 21474836480 the tenth digit gives 2147483648 and the next one
    // fails.
    valid = *p >= '0' && *p <= '9' && value <= INT_MAX;
    value = value * 10 + (*p - '0');
  }
  // The sign is applied afterwards, so the lowest number is -2147483647.
  if (!valid || value > INT_MAX) return bad_value(ctx, entry, text);
  *rows = static_cast<int>(negative ? -value : value);
  return pm_ok;
}

pm_status parse_count(pm_context* ctx, const setting_entry& entry, const char* text, int low,
                      int high, int* count) {
  int value = 0;
  if (parse_rows(ctx, entry, text, &value) != pm_ok || value < low || value > high)
    return bad_value(ctx, entry, text);
  *count = value;
  return pm_ok;
}

pm_status parse_decimal(pm_context* ctx, const setting_entry& entry, const char* text,
                        double lowest, double highest, double* value) {
  char* end = nullptr;
  // strtod would also read hexadecimal, inf and nan; their letters are refused first. An exponent
  // passes: 1e1 is 10.
  const bool plain = text[0] != '\0' && std::strpbrk(text, "xXnNiI") == nullptr;
  const double number = plain ? std::strtod(text, &end) : 0;
  // Written as a negated range, so that a NaN would fail it too.
  if (!plain || end == text || *end != '\0' || !(number >= lowest && number <= highest))
    return bad_value(ctx, entry, text);
  *value = number;
  return pm_ok;
}

pm_status parse_decimal_pair(pm_context* ctx, const setting_entry& entry, const char* text,
                             double lowest, double highest, double* first, double* second) {
  const char* comma = std::strchr(text, ',');
  char head[64];
  // Leaves room for the closing zero: at most 63 characters before the comma.
  if (comma == nullptr || static_cast<size_t>(comma - text) >= sizeof head)
    return bad_value(ctx, entry, text);
  std::memcpy(head, text, static_cast<size_t>(comma - text));
  head[comma - text] = '\0';
  if (const pm_status s = parse_decimal(ctx, entry, head, lowest, highest, first); s != pm_ok)
    return s;
  // A third number fails here: in 1,2,3 the rest is 2,3, and the parse stops at its comma.
  return parse_decimal(ctx, entry, comma + 1, lowest, highest, second);
}

pm_status parse_size(pm_context* ctx, const setting_entry& entry, const char* text, size_t* bytes) {
  const char* p = text;
  unsigned long long value = 0;
  bool valid = *p >= '0' && *p <= '9';
  for (; valid && *p >= '0' && *p <= '9'; ++p) {
    // Up to 2^40 another digit cannot overflow 64 bits.
    valid = value <= (1ull << 40);
    value = value * 10 + static_cast<unsigned>(*p - '0');
  }
  // No unit means MiB: 512 and 512M are both 512 << 20. A total under 1 MiB, such as 1023K, is
  // refused below.
  int shift = 20;
  if (valid && *p != '\0') {
    const char unit = *p++;
    shift = unit == 'k' || unit == 'K'   ? 10
            : unit == 'm' || unit == 'M' ? 20
            : unit == 'g' || unit == 'G' ? 30
                                         : -1;
    // The unit must be the last character, so 2GB is refused. An unknown unit's -1 also ends here,
    // before it could be used as a shift.
    valid = shift > 0 && *p == '\0';
  }
  // A size beyond what a size_t holds would wrap round to a small one.
  if (!valid || value > (1ull << 40) || value > (SIZE_MAX >> shift) ||
      (value << shift) < (1ull << 20))
    return pm_fail(ctx, pm_misuse, "bad --%s value '%s' (allowed: %s, at least 1M)", entry.name,
                   text, entry.allowed);
  *bytes = static_cast<size_t>(value << shift);
  return pm_ok;
}

pm_status parse_align(pm_context* ctx, const setting_entry& entry, const char* text,
                      run_options* options) {
  bool target_seen = false;
  const char* word = text;
  // Three words are the most that can fit: one target, full, and either each or scenes.
  for (int words = 0; words < 3; ++words) {
    const char* comma = std::strchr(word, ',');
    const size_t length = comma != nullptr ? static_cast<size_t>(comma - word) : std::strlen(word);
    if (length == 4 && std::strncmp(word, "each", 4) == 0 && !options->align_each &&
        !options->align_scenes) {
      options->align_each = true;
    } else if (length == 4 && std::strncmp(word, "full", 4) == 0 && !options->align_full) {
      options->align_full = true;
    } else if (length == 6 && std::strncmp(word, "scenes", 6) == 0 && !options->align_scenes &&
               !options->align_each) {
      options->align_scenes = true;
    } else {
      bool known = false;
      for (const auto& name : target_names)
        if (std::strlen(name.name) == length && std::strncmp(name.name, word, length) == 0)
          options->target = name.value, known = true;
      // A second target is refused even when it repeats the first.
      if (!known || target_seen) return unknown_value(ctx, entry, text);
      target_seen = true;
    }
    if (comma == nullptr) return pm_ok;
    word = comma + 1;
  }
  // Reached when a comma follows the third word.
  return unknown_value(ctx, entry, text);
}
