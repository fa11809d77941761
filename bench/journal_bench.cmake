# The rollback journal's cost: store jobs with the journal on and off, beside
# SQLite's default rollback journal. Its quick mode is a smoke test under
# `ctest -L bench` that checks the files, never timings.
find_package(SQLite3 QUIET)
if(TARGET SQLite::SQLite3)
  add_executable(journal_bench ${CMAKE_CURRENT_SOURCE_DIR}/journal_bench.cpp)
  target_link_libraries(journal_bench PRIVATE vellumar_store SQLite::SQLite3)
  add_test(NAME journal_bench_quick
           COMMAND journal_bench --quick --dir ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(journal_bench_quick PROPERTIES LABELS bench TIMEOUT 300)
endif()
