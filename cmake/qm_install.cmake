# The installed program: `cmake --install` (and the Debian package of scripts/package) puts the
# program (the front `quillmark` and the program itself beside it) with its file chooser, the
# uninstaller that marks the copy as installed, the desktop entry, the icons in the hicolor theme,
# the AppStream metadata and the notices of the libraries built into it under the prefix.

set(QM_ICON_SIZES 16 22 24 32 48 64 128 256)
set(QM_APPSTREAM_ID "app.quillmark.quillmark")
set(qm_packaging ${PROJECT_SOURCE_DIR}/packaging)

# The icons are drawn by the orb renderer while the program is built.
add_executable(qm_render_icons ${qm_packaging}/render_icons.cpp)
target_link_libraries(qm_render_icons PRIVATE qm_logo qm_core_image)
target_include_directories(qm_render_icons PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(qm_render_icons PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
set(qm_icon_dir ${PROJECT_BINARY_DIR}/packaging/icons)
set(qm_icon_files)
foreach(size ${QM_ICON_SIZES})
  list(APPEND qm_icon_files ${qm_icon_dir}/${size}x${size}/apps/quillmark.png)
endforeach()
add_custom_command(
  OUTPUT ${qm_icon_files}
  COMMAND qm_render_icons ${qm_icon_dir} ${QM_ICON_SIZES}
  DEPENDS qm_render_icons
  COMMENT "Rendering the installed icons"
  VERBATIM)
add_custom_target(qm_installed_icons ALL DEPENDS ${qm_icon_files})

configure_file(${qm_packaging}/quillmark.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${QM_APPSTREAM_ID}.metainfo.xml @ONLY)

# The licences of the sources built into the program, in the place Debian keeps them.
set(qm_copyright ${PROJECT_BINARY_DIR}/packaging/copyright)
file(WRITE ${qm_copyright} "Quillmark is built with these libraries, from their released sources.\n")
foreach(notice "Dear ImGui;dear-imgui/LICENSE.txt" "GLFW;glfw/LICENSE.md" "zxing-cpp;zxing-cpp/LICENSE")
  list(GET notice 0 name)
  list(GET notice 1 file)
  file(READ ${PROJECT_SOURCE_DIR}/third_party/${file} text)
  file(APPEND ${qm_copyright} "\n${name} (third_party/${file})\n\n${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/third_party/${file})
endforeach()

# Every file the install puts down, relative to the prefix; the uninstaller removes these.
set(qm_installed
    bin/quillmark bin/quillmark-app bin/quillmark-file-dialog bin/quillmark-uninstall share/applications/quillmark.desktop
    share/metainfo/${QM_APPSTREAM_ID}.metainfo.xml share/doc/quillmark/copyright)
foreach(size ${QM_ICON_SIZES})
  list(APPEND qm_installed share/icons/hicolor/${size}x${size}/apps/quillmark.png)
endforeach()
list(JOIN qm_installed " " FILES)
configure_file(${qm_packaging}/quillmark-uninstall.in ${PROJECT_BINARY_DIR}/packaging/quillmark-uninstall @ONLY)

# The file dialogs' chooser stands beside the program, where the program looks for it.
add_dependencies(quillmark_app quillmark-file-dialog)
install(TARGETS quillmark quillmark_app quillmark-file-dialog RUNTIME DESTINATION bin)
install(PROGRAMS ${PROJECT_BINARY_DIR}/packaging/quillmark-uninstall DESTINATION bin)
install(FILES ${qm_packaging}/quillmark.desktop DESTINATION share/applications)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${QM_APPSTREAM_ID}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${qm_icon_dir}/ DESTINATION share/icons/hicolor)
install(FILES ${qm_copyright} DESTINATION share/doc/quillmark)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VENDOR Quillmark)
set(CPACK_PACKAGE_CONTACT "Quillmark developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Screenshots, text recognition and screen recording")
set(CPACK_PACKAGE_DESCRIPTION "A local-first screenshot and screen-recording tool for the X11 desktop: a \
tray application with global hotkeys, a capture overlay with annotation, text recognition, \
redaction, pinned images, a searchable history and MP4 and GIF recording.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${QM_PRODUCT_SITE}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Libraries opened at run time (FFmpeg for recording, Tesseract, libcurl, PulseAudio and
# libcanberra on a job's first use) and the programs the dialogs and file handling run, which the
# link line cannot show.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "zenity, xdg-utils, libavcodec59, libavformat59, libavutil57, libswscale6, libswresample4, \
libtesseract5, libcurl4, libpulse0, libcanberra0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tesseract-ocr-eng, tesseract-ocr-spa")
# The removal hands the desktop's Print keys back to every user whose keys the program took.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${qm_packaging}/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The install into a temporary prefix and the package, checked with the desktop's validators.
add_test(NAME Install.TreeValidatesAndUninstalls
         COMMAND ${qm_packaging}/install_test.sh tree ${PROJECT_BINARY_DIR})
add_test(NAME Install.PackageListsTheInstalledFiles
         COMMAND ${qm_packaging}/install_test.sh package ${PROJECT_BINARY_DIR})
set_tests_properties(Install.TreeValidatesAndUninstalls Install.PackageListsTheInstalledFiles PROPERTIES LABELS install)
