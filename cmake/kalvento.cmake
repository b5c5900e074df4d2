# kv_subsystem(<name> [DEPS <libs>...])
# Every *.cpp of the calling folder goes into the static library kv_<name>;
# the folder's parent is the include root, so sources say #include "foundation/numlist.h".
# A folder without sources becomes an INTERFACE library so that the chain of
# dependencies stays the same while the folder is still empty.
function(kv_subsystem name)
  cmake_parse_arguments(KV "" "" "DEPS;SYSLIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(kv_${name} STATIC ${_srcs})
    target_include_directories(kv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(kv_${name} PUBLIC ${KV_DEPS} ${KV_SYSLIBS})
  else()
    add_library(kv_${name} INTERFACE)
    target_include_directories(kv_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(kv_${name} INTERFACE ${KV_DEPS} ${KV_SYSLIBS})
  endif()
  # Optional extra settings of a folder (system libraries, generated headers).
  file(GLOB _frags CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_f ${_frags})
    include(${_f})
  endforeach()
endfunction()

# kv_tests(<subsystem>): every tests/<subsystem>/*_test.cpp becomes its own
# test program linked with kv_<subsystem>; files in tests/<subsystem>/support/
# are shared by those programs.
function(kv_tests subsystem)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/*_test.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/support/*.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_exe ${subsystem}_${_n})
    add_executable(${_exe} ${_t} ${_support})
    target_include_directories(${_exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${_exe} PRIVATE kv_${subsystem} GTest::gtest GTest::gtest_main GTest::gmock)
    if(TARGET kv_testsupport)
      target_link_libraries(${_exe} PRIVATE kv_testsupport)
    endif()
    target_compile_definitions(${_exe} PRIVATE KV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
    gtest_discover_tests(${_exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${subsystem} TIMEOUT 600)
  endforeach()
endfunction()
