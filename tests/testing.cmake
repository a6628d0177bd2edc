# mhc_add_test: the one way a test is registered, in every test folder and in the Windows suite.
#
# mhc_add_test(NAME
#   [SOURCES source...]           builds the test program NAME from these
#   [LIBS library...]             linked to it, beside GoogleTest (or Qt Test with QT)
#   [QT]                          a Qt Test program rather than a GoogleTest one
#   [PER_CASE]                    each GoogleTest case a CTest test of its own; under an emulator
#                                 the program stays one test (listing its cases would run it)
#   [COMMAND command arg...]      what the test runs; by default the program NAME
#   [TEST_NAME name]              the CTest name, when it is not NAME
#   [ENVIRONMENT VAR=value...]    over the suite's own MHC_TEST_ENVIRONMENT
#   [EMULATOR program]            runs the program under it; MHC_TEST_EMULATOR by default
#   [TIMEOUT seconds]             MHC_TEST_TIMEOUT, else 120, by default
#   [LABELS label...]             for `ctest -L`, beside the suite's own MHC_TEST_LABELS
#   [FIXTURES_REQUIRED name...]   MHC_TEST_FIXTURES by default
#   [FIXTURES_SETUP name...] [RESOURCE_LOCK name...] [DEPENDS test...]
#   [SKIP_REGULAR_EXPRESSION regex])
function(mhc_add_test name)
  cmake_parse_arguments(ARG "QT;PER_CASE" "TEST_NAME;EMULATOR;TIMEOUT;SKIP_REGULAR_EXPRESSION"
    "SOURCES;LIBS;COMMAND;ENVIRONMENT;LABELS;FIXTURES_REQUIRED;FIXTURES_SETUP;RESOURCE_LOCK;DEPENDS"
    ${ARGN})
  if(NOT ARG_TEST_NAME)
    set(ARG_TEST_NAME ${name})
  endif()
  if(NOT ARG_EMULATOR)
    set(ARG_EMULATOR ${MHC_TEST_EMULATOR})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${MHC_TEST_TIMEOUT})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_FIXTURES_REQUIRED)
    set(ARG_FIXTURES_REQUIRED ${MHC_TEST_FIXTURES})
  endif()
  # A variable the test sets replaces the suite's setting of it.
  set(environment ${MHC_TEST_ENVIRONMENT})
  foreach(setting ${ARG_ENVIRONMENT})
    string(REGEX REPLACE "=.*" "" variable "${setting}")
    list(FILTER environment EXCLUDE REGEX "^${variable}=")
  endforeach()
  list(APPEND environment ${ARG_ENVIRONMENT})
  set(labels ${MHC_TEST_LABELS} ${ARG_LABELS})

  if(ARG_SOURCES)
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_QT)
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
    else()
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    endif()
    target_compile_definitions(${name} PRIVATE MHC_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
    if(ARG_EMULATOR)
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${ARG_EMULATOR})
    endif()
  endif()

  if(ARG_PER_CASE AND NOT ARG_EMULATOR)
    # gtest_discover_tests hands a list property on as loose words, which would leave all but
    # the first variable unset: the environment goes before the program instead, for the
    # listing of its cases and for every case.
    find_program(MHC_ENV env REQUIRED)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${MHC_ENV};${environment}")
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
    return()
  endif()
  if(NOT ARG_COMMAND)
    set(ARG_COMMAND ${name})
    if(NOT ARG_QT)
      list(APPEND ARG_COMMAND --gtest_brief=1)
    endif()
  endif()
  add_test(NAME ${ARG_TEST_NAME} COMMAND ${ARG_COMMAND})
  set_property(TEST ${ARG_TEST_NAME} PROPERTY ENVIRONMENT ${environment})
  set_property(TEST ${ARG_TEST_NAME} PROPERTY TIMEOUT ${ARG_TIMEOUT})
  foreach(property LABELS FIXTURES_REQUIRED FIXTURES_SETUP RESOURCE_LOCK DEPENDS
      SKIP_REGULAR_EXPRESSION)
    if(property STREQUAL "LABELS")
      set(values ${labels})
    else()
      set(values ${ARG_${property}})
    endif()
    if(values)
      set_property(TEST ${ARG_TEST_NAME} PROPERTY ${property} ${values})
    endif()
  endforeach()
endfunction()
