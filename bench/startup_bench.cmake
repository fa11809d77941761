# Opening a database and showing its first record, whole process, beside
# SQLite's shell printing the first row of the same data. Its quick mode is a
# smoke test under `ctest -L bench` that checks both processes run, never
# timings.
find_package(SQLite3 QUIET)
if(TARGET SQLite::SQLite3 AND TARGET vellumar_layouts)
  add_executable(startup_bench ${CMAKE_CURRENT_SOURCE_DIR}/startup_bench.cpp)
  target_link_libraries(startup_bench PRIVATE vellumar_layouts SQLite::SQLite3)
  if(TARGET vellumar)
    add_dependencies(startup_bench vellumar)
  endif()
  add_test(NAME startup_bench_quick
           COMMAND startup_bench --quick --program $<TARGET_FILE:vellumar>
                   --dir ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(startup_bench_quick PROPERTIES LABELS bench TIMEOUT 300)
endif()
