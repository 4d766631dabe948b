# What `cmake --install` puts where (folders from QuellithInstallDirs.cmake):
#   bin/                      quellith, nubrel_clipboard
#   <libdir>/quellith/        Quellith.so and quellith_image_formats.so
#                             (lib/x86_64-linux-gnu/quellith on Debian)
#   share/man/man1/           quellith.1.gz, nubrel_clipboard.1.gz
#   share/doc/quellith/       README.md, examples/ (the sample layer and source)
# Windows puts everything in one folder: Quellith.dll, quellith.exe,
# nubrel_clipboard.exe, README.md, INSTALL.txt and examples/.
# The frei0r plug-ins and their Kdenlive descriptions install from frei0r/.
set(QUELLITH_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quellith)
if(WIN32)
  set(QUELLITH_INSTALL_DOCDIR .)
endif()

install(TARGETS quellith RUNTIME DESTINATION ${QUELLITH_INSTALL_BINDIR})
install(TARGETS Quellith
        RUNTIME DESTINATION ${QUELLITH_INSTALL_PLUGIN_DIR}
        LIBRARY DESTINATION ${QUELLITH_INSTALL_PLUGIN_DIR})
if(TARGET quellith_image_formats)
  install(TARGETS quellith_image_formats LIBRARY DESTINATION ${QUELLITH_INSTALL_PLUGIN_DIR})
endif()
foreach(helper nubrel_clipboard nubrel_clipboard_x11)
  if(TARGET ${helper})
    install(TARGETS ${helper} RUNTIME DESTINATION ${QUELLITH_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${QUELLITH_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/shape.png ${PROJECT_SOURCE_DIR}/examples/background.png
        DESTINATION ${QUELLITH_INSTALL_DOCDIR}/examples)
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/INSTALL-windows.txt
          DESTINATION ${QUELLITH_INSTALL_DOCDIR} RENAME INSTALL.txt)
endif()

# Manual pages, written by help2man from the programs' own help, so the
# options listed are the option table the program parses. Native builds only
# (the programs run at build time).
if(NOT CMAKE_CROSSCOMPILING AND TARGET nubrel_clipboard_x11)
  find_program(QUELLITH_HELP2MAN help2man)
  find_program(QUELLITH_GZIP gzip)
  if(NOT QUELLITH_HELP2MAN OR NOT QUELLITH_GZIP)
    message(WARNING "help2man or gzip not found: no manual pages (scripts/install-deps.sh installs them)")
  else()
    set(man_dir ${CMAKE_BINARY_DIR}/man)
    set(h2m ${PROJECT_SOURCE_DIR}/packaging)
    # `quellith --help` names the commands; `quellith render --help` lists
    # every option with its range, which is what the page's OPTIONS show.
    add_custom_command(
      OUTPUT ${man_dir}/quellith.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND ${QUELLITH_HELP2MAN} --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION} "--help-option=render --help"
              "--name=stand-in host for the Quellith glass effect"
              --include=${h2m}/quellith.h2m --output=${man_dir}/quellith.1
              $<TARGET_FILE:quellith>
      COMMAND ${QUELLITH_GZIP} -9nf ${man_dir}/quellith.1
      DEPENDS quellith Quellith ${h2m}/quellith.h2m
      COMMENT "Writing the manual page of quellith" VERBATIM)
    add_custom_command(
      OUTPUT ${man_dir}/nubrel_clipboard.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND ${QUELLITH_HELP2MAN} --no-info --no-discard-stderr
              "--name=copy a PNG file to the clipboard, or paste the clipboard's image as PNG"
              --include=${h2m}/nubrel_clipboard.h2m --output=${man_dir}/nubrel_clipboard.1
              $<TARGET_FILE:nubrel_clipboard_x11>
      COMMAND ${QUELLITH_GZIP} -9nf ${man_dir}/nubrel_clipboard.1
      DEPENDS nubrel_clipboard_x11 ${h2m}/nubrel_clipboard.h2m
      COMMENT "Writing the manual page of nubrel_clipboard" VERBATIM)
    add_custom_target(quellith_man_pages ALL
      DEPENDS ${man_dir}/quellith.1.gz ${man_dir}/nubrel_clipboard.1.gz)
    install(FILES ${man_dir}/quellith.1.gz ${man_dir}/nubrel_clipboard.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()
