# The store checker and dump over arbitrary bytes. Built from their own
# sources so the target does not wait on the rest of the store library.
add_library(vellumar_store_tools_fuzz STATIC
  ${VELLUMAR_SRC_DIR}/store/structure_check.cpp ${VELLUMAR_SRC_DIR}/store/key_space_dump.cpp)
target_include_directories(vellumar_store_tools_fuzz PUBLIC ${VELLUMAR_SRC_DIR})
target_compile_options(vellumar_store_tools_fuzz PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
vellumar_fuzzer(store_check ${CMAKE_CURRENT_SOURCE_DIR}/store_check.cpp STORE_SEEDS vellumar_store_tools_fuzz)
