# Compiler settings shared by every target of the project.
#
# vortal_options is an INTERFACE target: linking it gives our warnings, the exact floating-point rules and
# the sanitizer flags of the current build.

add_library(vortal_options INTERFACE)
target_compile_options(vortal_options INTERFACE
  -Wall -Wextra -Werror -Wformat=2 -Wformat-security
  -ffp-contract=off -fno-fast-math)

if(VORTAL_SANITIZE STREQUAL "address")
  # GCC's and clang's "undefined" leave out float-cast-overflow: a float to integer cast out of range.
  set(_vortal_san -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow
    -fno-omit-frame-pointer)
elseif(VORTAL_SANITIZE STREQUAL "thread")
  set(_vortal_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT VORTAL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VORTAL_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(_vortal_san)
  # Sanitizers apply to every target, third-party test code included, so that its
  # containers agree with ours.
  add_compile_options(${_vortal_san})
  add_link_options(${_vortal_san})
endif()

if(VORTAL_BUILD_FUZZ)
  # Coverage instrumentation for everything the fuzzers link; the fuzz targets add the driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
