# Libraries built from their sources in third_party/ (see third_party/README.md), before the
# project's own modules so that the project's stricter warning settings stay off them. Their own
# warnings are not the project's: they compile without any.

# Dear ImGui 1.86 with 32-bit characters and FreeType (colour glyphs).
add_subdirectory(${PROJECT_SOURCE_DIR}/third_party/dear-imgui ${PROJECT_BINARY_DIR}/third_party/dear-imgui EXCLUDE_FROM_ALL)
