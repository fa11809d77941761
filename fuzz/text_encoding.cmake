# UTF-8 at the edges: the converter on arbitrary bytes, whole and in pieces.
add_library(vellumar_text_encoding_fuzz STATIC
  ${VELLUMAR_SRC_DIR}/tools/text_encoding.cpp ${VELLUMAR_SRC_DIR}/platform/cp437.cpp)
target_include_directories(vellumar_text_encoding_fuzz PUBLIC ${VELLUMAR_SRC_DIR})
target_compile_options(vellumar_text_encoding_fuzz PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
vellumar_fuzzer(text_encoding ${CMAKE_CURRENT_SOURCE_DIR}/text_encoding.cpp vellumar_text_encoding_fuzz)
