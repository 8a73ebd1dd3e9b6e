# One set of warnings for the library, the tests and the tool.
# KELSRC_WERROR turns them into errors (CI builds with it).
include_guard(GLOBAL)
option(KELSRC_WERROR "Treat warnings as errors" OFF)
add_library(kelsrc_warnings INTERFACE)
target_compile_options(kelsrc_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wshadow>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>
  $<$<BOOL:${KELSRC_WERROR}>:-Werror>)
