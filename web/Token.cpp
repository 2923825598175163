#include "web/Token.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

// Larger than any token a person would type or paste.
constexpr std::size_t kLongestToken = 4096;

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// What a cookie value and a Bearer credential both carry unquoted: printable
// ASCII without blanks, quotes, commas, semicolons and backslashes.
bool CookieSafe(char c) { return c > ' ' && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\'; }

}  // namespace

std::optional<TWebToken> TWebToken::FromText(std::string_view text, std::string& error) {
  const std::string_view token = Trimmed(text);
  if (token.empty()) {
    error = "is empty; put the token on its first line";
    return std::nullopt;
  }
  if (token.size() > kLongestToken) {
    error = "holds more than 4096 characters, too many for a token";
    return std::nullopt;
  }
  for (const char c : token) {
    if (!CookieSafe(c)) {
      error =
          "holds a character a token may not have: give printable ASCII without blanks, quotes, commas, semicolons "
          "or backslashes";
      return std::nullopt;
    }
  }
  return TWebToken(std::string(token));
}

std::optional<TWebToken> TWebToken::FromFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "token_file " + path + ": cannot be read";
    return std::nullopt;
  }
  std::string text(kLongestToken + 64, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) {
    error = "token_file " + path + ": cannot be read";
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::string why;
  auto token = FromText(text, why);
  if (!token) error = "token_file " + path + ": " + why;
  return token;
}

bool TWebToken::Matches(std::string_view shown) const {
  // Every byte of the longer of the two is looked at, whatever the
  // outcome, so the time tells nothing of how much of a guess was right.
  const std::size_t length = std::max(shown.size(), fText.size());
  unsigned difference = shown.size() == fText.size() ? 0U : 1U;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char a = i < shown.size() ? static_cast<unsigned char>(shown[i]) : 0;
    const unsigned char b = i < fText.size() ? static_cast<unsigned char>(fText[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}
