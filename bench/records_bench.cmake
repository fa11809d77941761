# Typing and adding records through the browse loop on the headless console,
# over a database of many records. Its quick mode is a smoke test under
# `ctest -L bench` that checks the records, indexes and file, never timings.
add_executable(records_bench ${CMAKE_CURRENT_SOURCE_DIR}/records_bench.cpp)
target_link_libraries(records_bench PRIVATE vellumar_browse)
add_test(NAME records_bench_quick COMMAND records_bench --quick)
set_tests_properties(records_bench_quick PROPERTIES LABELS bench TIMEOUT 300)
