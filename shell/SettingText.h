#pragma once

#include <string>
#include <string_view>
#include <vector>

// Pieces of text shared by the settings that are lists of addresses.

// The text without blanks and tabs around it.
std::string_view Trimmed(std::string_view text);

// The comma-separated items of a value, each trimmed; one empty item for
// an empty value.
std::vector<std::string_view> CommaItems(std::string_view value);

// The item in quotes, then the text: "'ITEM' is given twice".
std::string QuotedItem(std::string_view item, std::string_view text);
