#pragma once

#include <cstddef>
#include <string_view>

// One file of the page, embedded in the program.
struct TPageAsset {
  const char* path;
  const char* contentType;
  const unsigned char* data;
  std::size_t size;
};

// The asset served at `path` ("/" is the page itself, "/assets/..." the rest); null when none.
const TPageAsset* FindPageAsset(std::string_view path);
