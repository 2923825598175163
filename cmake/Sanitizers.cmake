# Applied to every target so that the tests and the program are instrumented alike.
if(COMBRIDGE_SANITIZE)
  add_compile_options(-fsanitize=${COMBRIDGE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${COMBRIDGE_SANITIZE})
  # -O1 after the build type's -O2 (the last -O counts): the level the
  # sanitizers' own documentation suggests, and about a third less compile
  # time under AddressSanitizer (the test programs' GoogleTest templates
  # dominate it); the programs still run fast enough that the suite's time
  # is the same. The debug information (-g) stays, for the reports' lines.
  add_compile_options(-O1)
endif()

# The fuzz build: everything instrumented for libFuzzer's coverage and checked
# by ASan and UBSan; the fuzz targets add libFuzzer's main (tests/fuzz).
if(COMBRIDGE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "COMBRIDGE_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
