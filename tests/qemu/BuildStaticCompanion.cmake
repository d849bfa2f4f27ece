# Builds a statically linked tilora-lpt in a second tree inside the build
# folder: the QEMU machine has no C library, so the companion must carry its own.
#
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... -DCXX_COMPILER=...
#         -DBUILD_TYPE=... -P BuildStaticCompanion.cmake
foreach(variable SOURCE_DIR BINARY_DIR GENERATOR CXX_COMPILER)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE Release)
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
          -DTILORA_GUI=OFF -DTILORA_TESTS=OFF -DTILORA_BENCH=OFF -DTILORA_FUZZ=OFF
          -DCMAKE_EXE_LINKER_FLAGS=-static
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the static tree in ${BINARY_DIR} failed")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target tilora-lpt
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the static tilora-lpt failed")
endif()
