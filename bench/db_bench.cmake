# Whole-database job beside SQLite: index 100k records, sort them on two
# fields, walk the sorted order.
find_package(SQLite3 QUIET)
if(TARGET SQLite::SQLite3)
  add_executable(db_bench ${CMAKE_CURRENT_SOURCE_DIR}/db_bench.cpp)
  target_link_libraries(db_bench PRIVATE vellumar_store SQLite::SQLite3)
endif()
