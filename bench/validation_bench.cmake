# Checking a whole file against its rules (RevalidateAll over 50,000 records
# with a Unique and a List rule) beside the same job in SQLite. Its quick mode
# (N = 5,000) is a smoke test under `ctest -L bench` that checks the marks,
# never timings.
find_package(SQLite3 QUIET)
if(TARGET SQLite::SQLite3)
  add_executable(validation_bench ${CMAKE_CURRENT_SOURCE_DIR}/validation_bench.cpp)
  target_link_libraries(validation_bench PRIVATE vellumar_validation SQLite::SQLite3)
  add_test(NAME validation_bench_quick
           COMMAND validation_bench --quick --dir ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(validation_bench_quick PROPERTIES LABELS bench TIMEOUT 300)
endif()
