# Installing on Linux (cmake --install build --prefix P) and the Debian package (cpack -G DEB):
# both programs, the desktop entry, the icon from the Windows resource's art in the sizes of the
# icon theme, man pages made from the programs' own --help, and the AppStream metainfo.
include(GNUInstallDirs)

install(TARGETS orbelin-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET orbelin)
  install(TARGETS orbelin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The icon theme's sizes from 64 up; the 64-pixel one equals the Windows icon's image.
set(ORBELIN_ICON_SIZES 64 128 256 512)
set(icon_files)
foreach(size IN LISTS ORBELIN_ICON_SIZES)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/orbelin.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}
    COMMAND orbelin-make-ico --png ${size} ${png}
    DEPENDS orbelin-make-ico
    COMMENT "Rendering the ${size}x${size} icon")
  list(APPEND icon_files ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# help2man runs each program with --help and --version, which need no display.
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man not found: it writes the man pages (bash scripts/deps.sh run installs it)")
endif()
set(man_pages)
foreach(entry "orbelin|fast full-screen fractal explorer" "orbelin-render|render Orbelin views without a window")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 summary)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --name=${summary} --output=${page} $<TARGET_FILE:${program}>
    DEPENDS ${program}
    COMMENT "Writing the man page ${program}.1")
  list(APPEND man_pages ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(orbelin-desktop-files ALL DEPENDS ${icon_files} ${man_pages})

# The palettes that --palette takes and the explorer's P steps through, with their licence.
install(DIRECTORY resources/palettes/ DESTINATION ${CMAKE_INSTALL_DATADIR}/orbelin/palettes)

if(TARGET orbelin)
  install(FILES resources/linux/orbelin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES resources/linux/org.orbelin.Orbelin.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

set(CPACK_PACKAGE_NAME orbelin)
set(CPACK_PACKAGE_VERSION ${ORBELIN_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fast full-screen fractal explorer")
set(CPACK_PACKAGE_DESCRIPTION "The Julia set of z^2 + c, the Mandelbrot set and the Newton fractal of z^3 - 1 \
in one full-screen X11 window, with orbelin-render for posters and zoom sequences.")
set(CPACK_PACKAGE_CONTACT "Orbelin maintainers <maintainers@orbelin.invalid>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY orbelin)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The libraries the programs link (X11, libpng, MPFR, libgomp, ...) as Debian dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_GENERATOR DEB)
include(CPack)
