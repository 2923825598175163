#pragma once

#include <optional>
#include <string>
#include <string_view>

// The token that requests must show when the configuration names a token
// file. Never written to the console or to an answer.
class TWebToken {
 public:
  // Reads the token from `path`: the file's text without the line end and
  // blanks around it. None, with `error` set to one line that names the
  // file (never its contents), when the file cannot be read, is empty or
  // holds characters a cookie cannot carry.
  static std::optional<TWebToken> FromFile(const std::string& path, std::string& error);
  // A token given as text, for tests and for the file's reader.
  static std::optional<TWebToken> FromText(std::string_view text, std::string& error);

  // Whether `shown` is the token, in a time that does not depend on where
  // the two first differ.
  bool Matches(std::string_view shown) const;
  // For the cookie that the login sets.
  const std::string& Text() const { return fText; }

 private:
  explicit TWebToken(std::string text) : fText(std::move(text)) {}
  std::string fText;
};
