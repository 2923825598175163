#include "shell/TomlText.h"

#include <algorithm>

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Appends the escape of one control character (TOML's short forms where
// there is one).
void AppendControlEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

bool IsBareKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string TomlQuoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (IsControl(static_cast<unsigned char>(c))) {
      AppendControlEscape(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string TomlKey(std::string_view key) {
  const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), IsBareKeyCharacter);
  return bare ? std::string(key) : TomlQuoted(key);
}

std::string OneLine(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (IsControl(static_cast<unsigned char>(c))) {
      AppendControlEscape(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}
