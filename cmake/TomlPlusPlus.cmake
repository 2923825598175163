# toml++ (Debian's libtomlplusplus-dev), used header-only, for the
# configuration file: the interface target combridge_toml.
#
# Its headers are reached through a folder of the build tree that holds only
# a link to them. The MinGW-w64 build must not see the rest of /usr/include
# (Linux's C library), and the Linux build must not name /usr/include itself
# as a system folder (that reorders the compiler's own search and breaks
# libstdc++'s #include_next).
find_path(COMBRIDGE_TOML_INCLUDE toml++/toml.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT COMBRIDGE_TOML_INCLUDE)
  message(FATAL_ERROR "toml++ not found (toml++/toml.h): install libtomlplusplus-dev, for instance with "
                      "`sh tools/build-deps.sh build`")
endif()
set(combridge_toml_links ${CMAKE_BINARY_DIR}/toml++-include)
file(MAKE_DIRECTORY ${combridge_toml_links})
file(CREATE_LINK ${COMBRIDGE_TOML_INCLUDE}/toml++ ${combridge_toml_links}/toml++ SYMBOLIC)

add_library(combridge_toml INTERFACE)
target_include_directories(combridge_toml SYSTEM INTERFACE ${combridge_toml_links})
# Header-only whatever the package's pkg-config file says; the wide-string
# functions for Windows are not needed (the file's path is a narrow string).
target_compile_definitions(combridge_toml INTERFACE TOML_HEADER_ONLY=1 TOML_ENABLE_WINDOWS_COMPAT=0)
