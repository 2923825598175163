# Writes the C++ source that holds the page's assets as byte arrays, with the
# table that PageAssetTable() returns. Run as a script by the build:
#   cmake -DMANIFEST=FILE -DOUTPUT=FILE -P EmbedAssets.cmake
# MANIFEST has a line per asset, "URLPATH|FILE"; the content type follows
# from the file's extension. Nothing outside CMake is needed, so the build
# brings no embedding tool along.
cmake_minimum_required(VERSION 3.20)

if(NOT MANIFEST OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=FILE -DOUTPUT=FILE -P EmbedAssets.cmake")
endif()

# Sixteen bytes to a line keeps the generated file readable in an editor.
set(byte_pattern "")
foreach(i RANGE 15)
  string(APPEND byte_pattern "0x[0-9a-f][0-9a-f],")
endforeach()

file(STRINGS "${MANIFEST}" lines)
set(arrays "")
set(table "")
set(index 0)
foreach(line IN LISTS lines)
  string(FIND "${line}" "|" bar)
  if(bar LESS 1)
    message(FATAL_ERROR "${MANIFEST}: '${line}' is not URLPATH|FILE")
  endif()
  string(SUBSTRING "${line}" 0 ${bar} url)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${line}" ${start} -1 file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the page asset ${url} should come from ${file}, which is not there")
  endif()
  get_filename_component(extension "${file}" LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  else()
    message(FATAL_ERROR "${file}: no content type known for '${extension}' files")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  # A zero-length array is not C++; an empty asset is a mistake anyway.
  if(hex_length EQUAL 0)
    message(FATAL_ERROR "${file} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "${byte_pattern}" "\\0\n" bytes "${bytes}")
  string(APPEND arrays "// ${url}: ${file}\nconst unsigned char kAsset${index}[] = {\n${bytes}\n};\n\n")
  string(APPEND table "    {\"${url}\", \"${type}\", kAsset${index}, sizeof kAsset${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Made by web/page/EmbedAssets.cmake from the page's files and the terminal
// library at every build: edit those, not this.
#include \"web/page/PageAssetTable.h\"

namespace {

${arrays}const TPageAsset kAssets[] = {
${table}};

}  // namespace

std::span<const TPageAsset> PageAssetTable() { return kAssets; }
")
file(WRITE "${OUTPUT}" "${text}")
