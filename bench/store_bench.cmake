# The keyed store beside SQLite on index-style keys: insert, point lookup,
# ordered scan and level delete. Its quick mode (N = 10,000) is a smoke test
# under `ctest -L bench` that checks results and the file, never timings.
find_package(SQLite3 QUIET)
if(TARGET SQLite::SQLite3)
  add_executable(store_bench ${CMAKE_CURRENT_SOURCE_DIR}/store_bench.cpp)
  target_link_libraries(store_bench PRIVATE vellumar_store SQLite::SQLite3)
  add_test(NAME store_bench_quick
           COMMAND store_bench --quick --dir ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(store_bench_quick PROPERTIES LABELS bench TIMEOUT 300)
endif()
