// A small reader of JSON text (RFC 8259), for the descriptions stereo files
// carry (a LIF's views). The whole text is parsed into values; nesting
// deeper than json_deepest and text longer than the caller allows are
// refused, so a hostile description costs bounded time and stack.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct json_value {
  enum class kind { null, boolean, number, string, array, object };
  kind type = kind::null;
  bool truth = false;
  double number = 0;
  std::string text;
  std::vector<json_value> items;   // an array's, or an object's members' values
  std::vector<std::string> names;  // an object's members' names, beside their values
};

// Deeper nesting than any description needs.
constexpr int json_deepest = 32;

// Parses text[0..length) (a NUL after the value, as some writers leave, is
// allowed); false where it is not one JSON value.
bool json_parse(const char* text, size_t length, json_value* value);

// An object's member by name, or nullptr (also for a value that is no object).
const json_value* json_member(const json_value* object, const char* name);

// A member that is a number, or fallback where there is none.
double json_number(const json_value* object, const char* name, double fallback);
