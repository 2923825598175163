# The warnings of every target of the tree. -Wconversion and
# -Wsign-conversion catch a value narrowed or a sign lost on the way (a
# descriptor kept wider than an int, a negative count taken as a size); the
# code states such a conversion with a cast where the value is known to fit.
# COMBRIDGE_WERROR (set by CI through the Makefile's WERROR) makes them errors.
function(combridge_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
  if(COMBRIDGE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
include(${PROJECT_SOURCE_DIR}/cmake/Library.cmake)
