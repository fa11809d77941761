# The browse loop on a 50,000-record file: CPU time per page and cursor key,
# and a Total computed once and then served from the cache. Its quick mode
# (5,000 records) is a smoke test under `ctest -L bench` that checks results,
# never timings.
if(TARGET vellumar_browse)
  add_executable(browse_bench ${CMAKE_CURRENT_SOURCE_DIR}/browse_bench.cpp)
  target_link_libraries(browse_bench PRIVATE vellumar_browse)
  add_test(NAME browse_bench_quick COMMAND browse_bench --quick)
  set_tests_properties(browse_bench_quick PROPERTIES LABELS bench TIMEOUT 300)
endif()
