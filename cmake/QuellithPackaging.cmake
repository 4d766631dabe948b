# Packages of the installed tree (CPack), written by scripts/package.sh:
#   Linux:   quellith_<version>_<arch>.deb for Debian 12, its dependencies
#            read from the libraries the programs and modules link
#            (dpkg-shlibdeps)
#   Windows: quellith-<version>-windows-x86_64.zip from the mingw build, one
#            folder holding Quellith.dll, quellith.exe, nubrel_clipboard.exe,
#            README.md and INSTALL.txt
# The version is the project's (project() above); a test checks that the
# plug-in's registration and the clipboard helper report the same one.
set(CPACK_PACKAGE_NAME quellith)
set(CPACK_PACKAGE_VENDOR "Brovane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Glass video effect plug-in, its stand-in host and a clipboard-to-PNG helper")
set(CPACK_PACKAGE_CONTACT "Brovane <support@brovane.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.brovane.com")
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/;/node_modules/")

if(WIN32)
  # The files as built (not stripped again): the DLL and programs that the
  # Wine tests run.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quellith-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
  # The editors that load the frei0r plug-ins; none is needed by the tools.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "melt, ffmpeg, kdenlive")
  # CPack writes ldconfig maintainer scripts for any library below /usr/lib
  # (the frei0r plug-ins). None of ours is found through ld.so's cache (the
  # plug-ins are opened by path), and a package with a postrm script stays
  # on dpkg's books after `apt-get remove`. Naming the two scripts as our
  # own control files, which do not exist, stops CPack writing them.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CMAKE_BINARY_DIR}/no-maintainer-scripts/postinst
      ${CMAKE_BINARY_DIR}/no-maintainer-scripts/postrm)
  # gdk-pixbuf loads WebP through a loader module, which no library links.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "webp-pixbuf-loader")
  # Summary above as the first line, this as the long description.
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Quellith draws a glass pane shaped by a layer's alpha over a source layer: "
    "refraction, specular highlights, chromatic aberration, blur and a shadow. "
    "This package holds the effect plug-in with its stand-in host `quellith` "
    "(still frames, numbered sequences, Slurm farms), the effect as frei0r "
    "plug-ins for MLT (Kdenlive, Shotcut), GStreamer and ffmpeg, and "
    "`nubrel_clipboard`, which copies an image to the X11 clipboard and pastes "
    "the clipboard's image as PNG.")
endif()

include(CPack)
