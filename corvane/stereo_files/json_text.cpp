/*
 * Parses JSON text by recursive descent into a tree of json_value, then looks members up in it.
 * One cursor moves forward through the text and is never put back, so a false from any step ends
 * the whole parse. value() picks a branch by the first character and calls itself for members and
 * elements. json_parse starts it at depth 0 and accepts the result only if the text is used up.
 */
#include "stereo_files/json_text.h"

#include <cstdlib>
#include <cstring>

namespace {

struct parser {
  const char* at;
  const char* end;

  void skip_space() {
    while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
  }
  bool take(char c) {
    skip_space();
    if (at < end && *at == c) return ++at, true;
    return false;
  }
  bool word(const char* w) {
    const size_t n = std::strlen(w);
    // The length is compared first, so memcmp never reads past the end.
    if (static_cast<size_t>(end - at) < n || std::memcmp(at, w, n) != 0) return false;
    at += n;
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A \u escape as UTF-8 (a lone surrogate kept as its own code).
  static void append_utf8(std::string* out, unsigned code) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xc0 | code >> 6));
      out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      out->push_back(static_cast<char>(0xe0 | code >> 12));
      out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }

  bool string(std::string* out) {
    if (!take('"')) return false;
    while (at < end && *at != '"') {
      const unsigned char c = static_cast<unsigned char>(*at++);
      // Raw control characters are refused. The byte is unsigned so that UTF-8 bytes from 0x80 up
      // do not compare as negative here.
      if (c < 0x20) return false;
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      if (at == end) return false;
      const char e = *at++;
      const char* plain = std::strchr("\"\\/bfnrt", e);
      // strchr also matches the terminating NUL, so a NUL after the backslash must be ruled out
      // separately.
      if (e != '\0' && plain != nullptr) {
        // Both strings run in the same order: for \n, plain is at index 5, which holds the
        // newline.
        out->push_back("\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"]);
      } else if (e == 'u' && end - at >= 4) {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
          const int d = hex_digit(*at++);
          if (d < 0) return false;
          // Four digits build the code from the top: 00e9 gives 0xe9, which append_utf8 writes as
          // C3 A9.
          code = code << 4 | static_cast<unsigned>(d);
        }
        append_utf8(out, code);
      } else {
        return false;
      }
    }
    if (at == end) return false;  // the text ends inside the string
    ++at;
    return true;
  }

  bool number(double* out) {
    const char* start = at;
    if (at < end && *at == '-') ++at;
    if (at == end || *at < '0' || *at > '9') return false;
    // Gathers number characters in any order and leaves the grammar to strtod, which must use them
    // all: "1-2" stops after the 1 and is refused.
    while (at < end && ((*at >= '0' && *at <= '9') || *at == '.' || *at == 'e' || *at == 'E' ||
                        *at == '+' || *at == '-'))
      ++at;
    // strtod needs a terminating NUL, which the text itself may lack.
    const std::string digits(start, static_cast<size_t>(at - start));
    char* stop = nullptr;
    *out = std::strtod(digits.c_str(), &stop);
    return stop == digits.c_str() + digits.size();
  }

  bool value(json_value* v, int depth) {
    // The outermost value has depth 0, so a value at depth 32 is still read and one at 33 refused.
    if (depth > json_deepest) return false;
    skip_space();
    if (at == end) return false;
    switch (*at) {
      case '{': {
        ++at;
        v->type = json_value::kind::object;
        if (take('}')) return true;
        do {
          std::string name;
          skip_space();
          if (!string(&name) || !take(':')) return false;
          v->names.push_back(std::move(name));
          // Name and value are appended together, so names[i] belongs to items[i], as json_member
          // relies on.
          v->items.emplace_back();
          if (!value(&v->items.back(), depth + 1)) return false;
        } while (take(','));
        return take('}');
      }
      case '[': {
        ++at;
        v->type = json_value::kind::array;
        if (take(']')) return true;
        do {
          v->items.emplace_back();
          if (!value(&v->items.back(), depth + 1)) return false;
        } while (take(','));
        return take(']');
      }
      case '"':
        v->type = json_value::kind::string;
        return string(&v->text);
      case 't':
        v->type = json_value::kind::boolean;
        v->truth = true;
        return word("true");
      case 'f':
        v->type = json_value::kind::boolean;
        return word("false");
      case 'n':
        return word("null");
      default:
        v->type = json_value::kind::number;
        return number(&v->number);
    }
  }
};

}  // namespace

bool json_parse(const char* text, size_t length, json_value* value) {
  parser p{text, text + length};
  *value = json_value{};
  // On failure the value may be left partly filled.
  if (!p.value(value, 0)) return false;
  p.skip_space();
  while (p.at < p.end && *p.at == '\0') ++p.at;
  return p.at == p.end;
}

const json_value* json_member(const json_value* object, const char* name) {
  // Accepting nullptr lets lookups be nested without checking the inner result.
  if (object == nullptr || object->type != json_value::kind::object) return nullptr;
  // Where a name occurs twice, the first one wins.
  for (size_t i = 0; i < object->names.size(); ++i)
    if (object->names[i] == name) return &object->items[i];
  return nullptr;
}

double json_number(const json_value* object, const char* name, double fallback) {
  const json_value* v = json_member(object, name);
  return v != nullptr && v->type == json_value::kind::number ? v->number : fallback;
}
