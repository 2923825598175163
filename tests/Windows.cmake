# Tests of the Windows build. Cross-built, they run through
# CMAKE_CROSSCOMPILING_EMULATOR (Wine, see cmake/mingw-w64-x86_64.cmake);
# `make test-windows` prepares the Wine prefix first. The end-to-end tests
# of the Windows program are the Linux ones, pointed at combridge.exe
# (tests/windows/run.sh).
if(CMAKE_CROSSCOMPILING)
  # There is no GoogleTest package for MinGW: build it from Debian's source.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# combridge_windows_tests(name SOURCES ... DEPS ... [TZ zone])
# TZ: the time zone the tests run in (Wine takes it from the environment).
function(combridge_windows_tests name)
  cmake_parse_arguments(ARG "" "TZ" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/windows/UnbufferedOutput.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main)
  combridge_warnings(${name})
  set(environment "")
  if(ARG_TZ)
    set(environment ENVIRONMENT TZ=${ARG_TZ})
  endif()
  # Listed when the tests run, not when they are built: the Wine prefix is
  # made only then. Names without the parameter's printed value.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
    PROPERTIES LABELS windows TIMEOUT 120 ${environment})
endfunction()

# The unit tests that need no device, process or terminal of Linux.
combridge_windows_tests(portable_tests
  SOURCES net/IdReadBufferTest.cpp net/IdSlotQueueTest.cpp control/BridgeProtocolTest.cpp shell/ControlPortArgumentTest.cpp
          shell/ListenSettingTest.cpp
          shell/WatchdogTest.cpp platform/LastErrorTest.cpp tools/CtlArgumentsTest.cpp tools/PortListTest.cpp
          tools/WebSettingsTest.cpp
  DEPS combridge_shell combridge_ctl_core)

# The telnet COM port option is plain C++, and so is the bridge's mapping of
# its values onto a device control block.
file(GLOB telnet_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/telnet/*Test.cpp)
combridge_windows_tests(telnet_tests SOURCES ${telnet_sources} bridge/SerialLineControlTest.cpp
  DEPS combridge_telnet combridge_bridge)

file(GLOB win32_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/win32/*Test.cpp)
# A zone half an hour off any whole-hour one and without summer time, so
# that local time read as UTC, or with the offset counted wrong, shows.
combridge_windows_tests(win32_tests SOURCES ${win32_sources} DEPS combridge_serial combridge_net TZ IST-5:30)
