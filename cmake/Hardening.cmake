# The flags Debian builds its own packages with (dpkg-buildflags): checked
# buffer functions, stack protection, and a relocation table that is
# resolved at start and then read-only. The server faces the network. Linux
# (ELF) only, and left out under the sanitizers and the fuzzer, which check
# memory themselves and do not combine well with the checked functions.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT COMBRIDGE_SANITIZE AND NOT COMBRIDGE_FUZZ)
  add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
