# zxing-cpp 2.3.0 from its sources in third_party/zxing-cpp (Apache-2.0, LICENSE beside them): the
# packaged 1.4 is built with assertions on and aborts the process in its multi-symbol search. A
# static library with the project's flags and NDEBUG in every build type: the readers, and the old
# writer (MultiFormatWriter) with which the tests draw codes; no libzint. Target ZXing::ZXing.
block(SCOPE_FOR VARIABLES)
  set(BUILD_SHARED_LIBS OFF)
  set(ZXING_READERS ON)
  set(ZXING_WRITERS OLD)
  set(ZXING_EXPERIMENTAL_API OFF)
  set(ZXING_C_API OFF)
  set(ZXING_UNIT_TESTS OFF)
  # Excluded from `all` and from the installed program: only what links it builds it.
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/zxing-cpp/core ${PROJECT_BINARY_DIR}/third_party/zxing-cpp EXCLUDE_FROM_ALL)
  target_compile_definitions(ZXing PRIVATE NDEBUG)
  # Its sources' paths are made relative by ccache (CCACHE_BASEDIR); a prefix map naming this
  # clone's folder would make every other clone miss the cache.
  get_target_property(opts ZXing COMPILE_OPTIONS)
  list(FILTER opts EXCLUDE REGEX "^-fmacro-prefix-map=")
  set_target_properties(ZXing PROPERTIES COMPILE_OPTIONS "${opts}")
  # clang 14 cannot emit its function-type check for the coroutines of the Data Matrix detector
  # ("Cannot represent a difference across sections"): the fuzzing build leaves that one check out
  # here.
  if(QM_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(ZXing PRIVATE -fno-sanitize=function)
  endif()
endblock()
