# Formula compiler and evaluator, number formats and RealToText on arbitrary input.
# Built from its sources directly so that it needs nothing else of vellumar_fields.
add_library(vellumar_formula_fuzz STATIC
  ${VELLUMAR_SRC_DIR}/fields/number_format.cpp ${VELLUMAR_SRC_DIR}/fields/formula.cpp)
target_include_directories(vellumar_formula_fuzz PUBLIC ${VELLUMAR_SRC_DIR})
target_compile_options(vellumar_formula_fuzz PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
vellumar_fuzzer(formula ${CMAKE_CURRENT_SOURCE_DIR}/formula.cpp vellumar_formula_fuzz)
