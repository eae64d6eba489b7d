// Reading the horizontal offset argument.
#pragma once

// Reads text as atoi does (leading whitespace, an optional sign, the digits
// up to the first other character; no digits give 0), but a value beyond the
// range of int saturates to INT_MIN or INT_MAX instead of being undefined.
int parse_offset(const char* text);

// Whether text holds digits where parse_offset reads them; without them it
// gives 0, which a file name given by mistake also gives.
bool offset_has_digits(const char* text);

// Whether text is an offset and nothing else: [+-]digits.
bool is_whole_number(const char* text);
