# The Windows test set-up: GoogleTest built with the cross compiler from the sources that
# Debian's googletest packages ship, and every test program run under Wine, in a Wine prefix of
# the build tree's own (so no test touches the user's ~/.wine), with no display needed except by
# the window tests, which the check script runs under Xvfb.
set(MHC_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${MHC_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main gmock gmock_main)
  # Its own code, held to its own warnings.
  target_compile_options(${target} PRIVATE -w)
endforeach()

find_program(MHC_WINE wine REQUIRED)
set(MHC_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(MHC_TEST_ENVIRONMENT
  WINEPREFIX=${MHC_WINE_PREFIX}
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml=
  LC_ALL=C.UTF-8)

# A fresh prefix the first time; later runs find it made. Every Windows test needs it.
mhc_add_test(wine.prefix
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make_prefix.sh $<TARGET_FILE:recording_com_server>
  TIMEOUT 300 LABELS windows FIXTURES_SETUP wine_prefix)

# Every test program runs under Wine, as one test, in the suite's prefix.
set(MHC_TEST_EMULATOR ${MHC_WINE})
set(MHC_TEST_TIMEOUT 300)
set(MHC_TEST_LABELS windows)
set(MHC_TEST_FIXTURES wine_prefix)
