# The four text readers of import (ASCII, dBASE II, DIF, Tollander) on
# arbitrary files, one target each from the same source. Built from their
# sources directly so that they need nothing else of vellumar_interchange.
add_library(vellumar_import_fuzz STATIC
  ${VELLUMAR_SRC_DIR}/interchange/import_formats.cpp)
target_include_directories(vellumar_import_fuzz PUBLIC ${VELLUMAR_SRC_DIR})
target_link_libraries(vellumar_import_fuzz PUBLIC vellumar_platform)
target_compile_options(vellumar_import_fuzz PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
foreach(reader ascii dbase dif tollander)
  vellumar_fuzzer(import_${reader} ${CMAKE_CURRENT_SOURCE_DIR}/import_readers.cpp vellumar_import_fuzz)
  string(TOUPPER ${reader} upper)
  target_compile_definitions(import_${reader} PRIVATE FUZZ_READER_${upper})
endforeach()
