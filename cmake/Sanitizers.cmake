# Applied to every target so that the tests and the program are instrumented alike.
if(COMBRIDGE_SANITIZE)
  add_compile_options(-fsanitize=${COMBRIDGE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${COMBRIDGE_SANITIZE})
endif()
