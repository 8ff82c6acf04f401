# Installs the built library into a scratch prefix, then builds the client in this folder against it
# twice, through find_package and through pkg-config, and runs both.
# Usage: cmake -DBUILD_DIR=... -DCLIENT_DIR=... -DSCRATCH=... -DCXX=... -DGENERATOR=... -P InstallTest.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE configs ${prefix}/*/vortalexpressConfig.cmake)
file(GLOB_RECURSE pcs ${prefix}/*/vortalexpress.pc)
if(NOT configs OR NOT pcs)
  message(FATAL_ERROR "no CMake package or pkg-config file installed under ${prefix}")
endif()
list(GET pcs 0 pc)
get_filename_component(pcdir ${pc} DIRECTORY)
get_filename_component(libdir ${pcdir} DIRECTORY)

# 1: find_package.
run(${CMAKE_COMMAND} -S ${CLIENT_DIR} -B ${SCRATCH}/cmake-client -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${SCRATCH}/cmake-client)
set(ENV{VORTAL_SETTINGS} ${SCRATCH}/no-settings.ini)
run(${SCRATCH}/cmake-client/client)

# 2: pkg-config.
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND pkg-config --cflags --libs vortalexpress OUTPUT_VARIABLE flags RESULT_VARIABLE status
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know vortalexpress")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++20 ${CLIENT_DIR}/main.cpp ${flags} -Wl,-rpath,${libdir} -o ${SCRATCH}/pc-client)
run(${SCRATCH}/pc-client)
message(STATUS "installed client ran through find_package and pkg-config")
