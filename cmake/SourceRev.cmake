# Stamps the checkout's revision into generated/source_rev.inc on every build.
# Only a changed revision rewrites the file, so one translation unit recompiles.
set(NIMBRA_SOURCE_REV "" CACHE STRING "40-hex-digit source revision used outside a git checkout")
set(TESSOR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${TESSOR_GENERATED_DIR})
add_custom_target(tessor_source_rev ALL
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOUTPUT=${TESSOR_GENERATED_DIR}/source_rev.inc
          -DNIMBRA_SOURCE_REV=${NIMBRA_SOURCE_REV}
          -P ${CMAKE_SOURCE_DIR}/cmake/write_source_rev.cmake
  BYPRODUCTS ${TESSOR_GENERATED_DIR}/source_rev.inc
  COMMENT "Stamping the source revision")
