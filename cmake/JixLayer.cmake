# Helpers that give every layer the same shape.
#
# jix_add_layer(NAME DEPS dep...): the library jix_NAME from every .cpp
#   file of src/NAME (sub-folders included), linking only the layers below
#   it that DEPS names; static, or shared under JIX_SHARED_LAYERS.
#   MARKED_EXPORTS: the layer's exported set is its interface (only what it
#   marks leaves it), so it stays static with hidden symbols in every build
#   and its tests check that set.
# jix_add_tests(LAYER LIBS lib...): one GoogleTest program per
#   tests/LAYER/*Test.cpp, registered with CTest.
# jix_add_fuzz_target(NAME LIBS lib...): tests/fuzz/NAME/NAME.cpp built with
#   a driver that replays tests/fuzz/NAME/corpus as a CTest test.
# jix_add_bench(LAYER LIBS lib...): one Google Benchmark program per
#   bench/LAYER/*Bench.cpp.

function(jix_add_layer name)
  cmake_parse_arguments(L "MARKED_EXPORTS" "" "DEPS;SYSTEM" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(JIX_SHARED_LAYERS AND NOT L_MARKED_EXPORTS)
    add_library(jix_${name} SHARED ${srcs})
  else()
    add_library(jix_${name} STATIC ${srcs})
  endif()
  if(L_MARKED_EXPORTS)
    target_compile_options(jix_${name} PRIVATE -fvisibility=hidden)
  endif()
  target_include_directories(jix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(jix_${name} PUBLIC ${L_DEPS} ${L_SYSTEM})
endfunction()

function(jix_add_tests layer)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  include(GoogleTest)
  file(GLOB tests CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/tests/${layer}/*Test.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${layer}_${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE jix_test_support ${T_LIBS}
                          GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT 600
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()

function(jix_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/tests/fuzz/${name})
  if(JIX_FUZZ)
    add_executable(fuzz_${name} ${dir}/${name}.cpp)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    return()
  endif()
  add_executable(fuzz_${name} ${dir}/${name}.cpp
                 ${PROJECT_SOURCE_DIR}/tests/fuzz/CorpusReplay.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  add_test(NAME fuzz_corpus.${name} COMMAND fuzz_${name} ${dir}/corpus)
  set_tests_properties(fuzz_corpus.${name} PROPERTIES TIMEOUT 600)
endfunction()

function(jix_add_bench layer)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  file(GLOB benches CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/bench/${layer}/*Bench.cpp)
  foreach(src ${benches})
    get_filename_component(base ${src} NAME_WE)
    add_executable(bench_${layer}_${base} ${src})
    target_link_libraries(bench_${layer}_${base} PRIVATE ${B_LIBS}
                          benchmark::benchmark benchmark::benchmark_main)
  endforeach()
endfunction()
