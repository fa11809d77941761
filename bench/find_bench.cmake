# Finding records by pattern on the field indexes beside the same queries in
# SQLite (a word prefix, a number range, a page of two fields). Its quick mode
# (5,000 records) is a smoke test under `ctest -L bench` that checks that both
# sides find the same records, never timings.
find_package(SQLite3 QUIET)
if(TARGET SQLite::SQLite3)
  add_executable(find_bench ${CMAKE_CURRENT_SOURCE_DIR}/find_bench.cpp)
  target_link_libraries(find_bench PRIVATE vellumar_store SQLite::SQLite3)
  add_test(NAME find_bench_quick COMMAND find_bench --quick 5000 ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(find_bench_quick PROPERTIES LABELS bench TIMEOUT 300)
endif()
