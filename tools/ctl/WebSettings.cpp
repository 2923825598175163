#include "tools/ctl/WebSettings.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace ctl {

namespace {

constexpr std::size_t kLargestConfigFile = 1024 * 1024;  // as the server reads it
// As the server reads its token: the file's beginning, of which the token
// takes at most 4096 characters.
constexpr std::size_t kLongestToken = 4096;
constexpr std::size_t kTokenFileRead = kLongestToken + 64;

const char* const kNotConfigured = "no web view configured: give --web ADDR:PORT or set COMBRIDGE_WEB";

std::string Trimmed(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

// The first `size` bytes of a regular file (all of a shorter one); else
// nullopt and why in `error`.
std::optional<std::string> ReadBeginning(const std::string& path, std::size_t size, std::string& error) {
  std::error_code failure;
  const auto status = std::filesystem::status(path, failure);
  if (failure) {
    error = "cannot be read: " + failure.message();
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = "is not a regular file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot be read: " + std::generic_category().message(errno);
    return std::nullopt;
  }
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) {
    error = "cannot be read: " + std::generic_category().message(errno);
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The whole file when it is a regular one of at most `largest` bytes.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t largest, std::string& error) {
  // One byte more than the limit tells a file that is too large.
  auto text = ReadBeginning(path, largest + 1, error);
  if (text && text->size() > largest) {
    error = "is larger than " + std::to_string(largest) + " bytes";
    return std::nullopt;
  }
  return text;
}

// What the file's [web] table says, of what status and monitor need.
struct WebTable {
  std::optional<WebAddress> listen;  // the first item
  std::optional<std::string> tokenFile;
};

std::string At(const std::string& path, const toml::node& node) {
  return path + ":" + std::to_string(node.source().begin.line) + ": ";
}

// The [web] table of the file, or nullopt with `error` set: the file cannot
// be read or is not TOML, or the table's listen or token_file has the wrong
// type or a bad value. The rest of the file is the server's to check.
std::optional<WebTable> ReadWebTable(const std::string& path, std::string& error) {
  std::string why;
  const auto text = ReadSmallFile(path, kLargestConfigFile, why);
  if (!text) {
    error = "COMBRIDGE_CONFIG " + path + " " + why;
    return std::nullopt;
  }
  toml::table root;
  try {
    root = toml::parse(*text, path);
  } catch (const toml::parse_error& failure) {
    const auto& at = failure.source().begin;
    error = path + ":" + std::to_string(at.line) + ": not valid TOML (column " + std::to_string(at.column) +
            "): " + std::string(failure.description());
    return std::nullopt;
  }
  WebTable table;
  const toml::node* web = root.get("web");
  if (!web) return table;
  const toml::table* entries = web->as_table();
  if (!entries) {
    error = At(path, *web) + "web: a table is expected";
    return std::nullopt;
  }
  if (const toml::node* listen = entries->get("listen")) {
    const toml::node* first = listen;
    if (const toml::array* items = listen->as_array()) first = items->empty() ? nullptr : items->get(0);
    if (first) {
      const auto* item = first->as_string();
      if (!item) {
        error = At(path, *first) + "web.listen: a list of \"ADDR:PORT\" strings is expected";
        return std::nullopt;
      }
      const std::string value = item->get();
      table.listen = ParseWebAddress(value, why);
      if (!table.listen) {
        error = At(path, *first) + "web.listen: bad item '" + value + "': " + why;
        return std::nullopt;
      }
    }
  }
  if (const toml::node* tokenFile = entries->get("token_file")) {
    const auto* name = tokenFile->as_string();
    if (!name || name->get().empty()) {
      error = At(path, *tokenFile) + "web.token_file: the name of a file is expected";
      return std::nullopt;
    }
    table.tokenFile = name->get();
  }
  return table;
}

std::optional<std::string> NonEmpty(const Environment& environment, const std::string& name) {
  auto value = environment(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// What a Bearer credential and the view's cookie both carry unquoted, as
// the server checks its token.
bool TokenCharacter(char c) { return c > ' ' && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\'; }

}  // namespace

Environment ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

WebSetup FindWebTarget(const CtlRequest& request, const Environment& environment) {
  WebSetup setup;
  WebTarget& target = setup.target;
  std::optional<WebAddress> address = request.web;
  if (address) target.source = "--web";
  target.tokenFile = request.tokenFile;

  if (!address) {
    // Set but empty stops the server as any bad value does.
    if (const auto value = environment("COMBRIDGE_WEB")) {
      const std::string first = Trimmed(std::string_view(*value).substr(0, value->find(',')), " \t");
      std::string why;
      address = ParseWebAddress(first, why);
      if (Trimmed(*value, " \t").empty()) why = "no address; give ADDR:PORT (127.0.0.1:8080), or unset it";
      if (!address) {
        setup.outcome = WebSetup::Outcome::Unusable;
        setup.error = "COMBRIDGE_WEB='" + *value + "': " + why;
        return setup;
      }
      target.source = "COMBRIDGE_WEB";
    }
  }

  std::string notConfigured = kNotConfigured;
  const auto config = NonEmpty(environment, "COMBRIDGE_CONFIG");
  if (config && (!address || !target.tokenFile)) {
    std::string error;
    const auto table = ReadWebTable(*config, error);
    if (!table) {
      setup.outcome = WebSetup::Outcome::Unusable;
      setup.error = error;
      return setup;
    }
    if (!address && table->listen) {
      address = table->listen;
      target.source = *config + " [web] listen";
    }
    if (!target.tokenFile) target.tokenFile = table->tokenFile;
    notConfigured += " (" + *config + " has no [web] listen)";
  }

  if (!address) {
    setup.outcome = WebSetup::Outcome::NotConfigured;
    setup.error = notConfigured;
    return setup;
  }
  target.address = ConnectAddress(*address);
  setup.outcome = WebSetup::Outcome::Found;
  return setup;
}

std::optional<std::string> ReadToken(const std::string& path, std::string& error) {
  std::string why;
  const auto text = ReadBeginning(path, kTokenFileRead, why);
  if (!text) {
    error = "token file " + path + " " + why;
    return std::nullopt;
  }
  std::string token = Trimmed(*text, " \t\r\n");
  if (token.empty()) {
    error = "token file " + path + " holds no token";
    return std::nullopt;
  }
  if (token.size() > kLongestToken) {
    error = "token file " + path + " holds more than 4096 characters, too many for a token";
    return std::nullopt;
  }
  for (const char c : token) {
    if (!TokenCharacter(c)) {
      error = "token file " + path +
              ": a token is one word of printable ASCII without quotes, commas, semicolons or backslashes";
      return std::nullopt;
    }
  }
  return token;
}

}  // namespace ctl
