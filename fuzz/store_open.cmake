# The store engine over arbitrary file images: open, walk, change, close.
vellumar_fuzzer(store_open ${CMAKE_CURRENT_SOURCE_DIR}/store_open.cpp STORE_SEEDS vellumar_store)
target_include_directories(store_open PRIVATE ${CMAKE_SOURCE_DIR}/tests)
