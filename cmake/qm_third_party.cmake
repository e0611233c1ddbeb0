# Libraries built from their sources in third_party/ (see third_party/README.md), before the
# project's own modules so that the project's stricter warning settings stay off them. Their own
# warnings are not the project's: they compile without any.

# GLFW 3.5.1: X11 only, static, assertions off.
function(qm_add_glfw)
  set(BUILD_SHARED_LIBS OFF)
  foreach(opt GLFW_BUILD_WAYLAND GLFW_BUILD_EXAMPLES GLFW_BUILD_TESTS GLFW_BUILD_DOCS GLFW_INSTALL)
    set(${opt} OFF CACHE BOOL "" FORCE)
  endforeach()
  set(GLFW_BUILD_X11 ON CACHE BOOL "" FORCE)
  add_subdirectory(${PROJECT_SOURCE_DIR}/third_party/glfw ${PROJECT_BINARY_DIR}/third_party/glfw EXCLUDE_FROM_ALL)
  target_compile_definitions(glfw PRIVATE NDEBUG)
  target_compile_options(glfw PRIVATE -w)
endfunction()
qm_add_glfw()

# Dear ImGui 1.86 with 32-bit characters and FreeType (colour glyphs).
add_subdirectory(${PROJECT_SOURCE_DIR}/third_party/dear-imgui ${PROJECT_BINARY_DIR}/third_party/dear-imgui EXCLUDE_FROM_ALL)
