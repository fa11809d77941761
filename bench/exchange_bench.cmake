# Import of 100,000 ASCII records of six fields into a new indexed database,
# and their export again, beside SQLite importing the same CSV with one index
# per column and writing it out. Its quick mode (5,000 records) is a smoke
# test under `ctest -L bench` that checks the counts, never timings.
find_package(SQLite3 QUIET)
if(TARGET SQLite::SQLite3 AND TARGET vellumar_interchange)
  add_executable(exchange_bench ${CMAKE_CURRENT_SOURCE_DIR}/exchange_bench.cpp)
  target_link_libraries(exchange_bench PRIVATE vellumar_interchange SQLite::SQLite3)
  add_test(NAME exchange_bench_quick COMMAND exchange_bench --quick 5000 ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(exchange_bench_quick PROPERTIES LABELS bench TIMEOUT 300)
endif()
