# The one version of every program, resource and package: the project's, as project() keeps it
# ("1.02", leading zero and all).
#   mhc::version  MHC_VERSION, the text, for the code that shows it
#   version.h     MHC_VERSION_TEXT and MHC_VERSION_NUMBERS for Windows's resource compiler, in
#                 MHC_VERSION_HEADER_DIR
add_library(mhc_version INTERFACE)
add_library(mhc::version ALIAS mhc_version)
target_compile_definitions(mhc_version INTERFACE MHC_VERSION="${PROJECT_VERSION}")

if(WIN32)
  # Windows's version numbers are numbers: 1.02 is 1.2.0.0 there.
  string(REGEX REPLACE "^0+([0-9])" "\\1" MHC_VERSION_MINOR_NUMBER "${PROJECT_VERSION_MINOR}")
  set(MHC_VERSION_HEADER_DIR ${PROJECT_BINARY_DIR}/version)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${MHC_VERSION_HEADER_DIR}/version.h @ONLY)
endif()
