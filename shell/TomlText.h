#pragma once

#include <string>
#include <string_view>

// Text for the configuration's messages and its printed table, in TOML's own
// notation, so that what the program prints can be pasted back into the file
// and a value with a line break or a quote in it stays on one line.

// `text` as a TOML basic string: in double quotes, with backslash, quote and
// every control character escaped.
std::string TomlQuoted(std::string_view text);

// A key as TOML writes it: bare when it is made of letters, digits, _ and -
// only, otherwise quoted.
std::string TomlKey(std::string_view key);

// `text` with every control character written as an escape (\n, \u001B), for
// a line of standard error that must stay one line.
std::string OneLine(std::string_view text);
