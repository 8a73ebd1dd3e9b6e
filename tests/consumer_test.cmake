# Installs the build into a fresh prefix and builds programs against it as
# other projects would: a C program through pkg-config, a C++ project
# through find_package, and the same project taking the sources with
# FetchContent. Each program runs. Inputs: BUILD_DIR, SOURCE_DIR, WORK_DIR,
# C_COMPILER, GENERATOR.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${line}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/kelsrc.h include/kelsrc_engine.h include/kelsrc.hpp)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE pc_files ${prefix}/*/kelsrc.pc)
file(GLOB_RECURSE sonames ${prefix}/*/libkelsrc.so.2)
if(NOT pc_files OR NOT sonames)
  message(FATAL_ERROR "kelsrc.pc or libkelsrc.so.2 not installed")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
get_filename_component(lib_dir ${sonames} DIRECTORY)

# C through pkg-config, linked to the shared object.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs kelsrc)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${SOURCE_DIR}/tests/consumer/consumer.c ${pc_flags}
  -Wl,-rpath,${lib_dir} -lm -o ${WORK_DIR}/consumer_c)
run(${WORK_DIR}/consumer_c)
message(STATUS "${run_output}")

# C++ through find_package, shared and static.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/find -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/find)
foreach(program consumer_cpp consumer_cpp_static)
  run(${WORK_DIR}/find/${program})
  message(STATUS "${program}: ${run_output}")
endforeach()

# C++ with the sources through FetchContent.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/fetch -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=Release -DKELSRC_SOURCE_DIR=${SOURCE_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/fetch -j 4)
run(${WORK_DIR}/fetch/consumer_cpp)
message(STATUS "FetchContent: ${run_output}")
