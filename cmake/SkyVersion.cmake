# sky_version: the project's version as a header, for the helper and the host.
#   #include "sky_version.h"    // sky::kVersion == "0.5.0"
configure_file(${PROJECT_SOURCE_DIR}/cmake/sky_version.h.in
               ${PROJECT_BINARY_DIR}/generated/sky_version.h @ONLY)
add_library(sky_version INTERFACE)
target_include_directories(sky_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
