# Install layout. Linux follows GNUInstallDirs: the programs in bin/, the
# effect library and the image-format module in a private folder of the
# library directory (lib/quellith with the default prefix; the multiarch
# lib/x86_64-linux-gnu/quellith when configured for /usr). Windows keeps
# everything in one folder, the plug-in beside quellith.exe.
#
# The installed `quellith` finds both files relative to its own location,
# so the tree works under any prefix (`cmake --install ... --prefix DIR`).
include(GNUInstallDirs)

if(WIN32)
  set(QUELLITH_INSTALL_BINDIR .)
  set(QUELLITH_INSTALL_PLUGIN_DIR .)
else()
  set(QUELLITH_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(QUELLITH_INSTALL_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/quellith)
endif()

# The plug-in folder as seen from the program's folder ("../lib/quellith").
# An absolute install folder cannot move with the prefix; the path is then
# measured between the configured folders.
foreach(kind BINDIR PLUGIN_DIR)
  set(_dir ${QUELLITH_INSTALL_${kind}})
  if(IS_ABSOLUTE "${QUELLITH_INSTALL_BINDIR}" OR IS_ABSOLUTE "${QUELLITH_INSTALL_PLUGIN_DIR}")
    if(NOT IS_ABSOLUTE "${_dir}")
      set(_dir ${CMAKE_INSTALL_PREFIX}/${_dir})
    endif()
  else()
    set(_dir /prefix/${_dir})
  endif()
  set(_full_${kind} ${_dir})
endforeach()
file(RELATIVE_PATH QUELLITH_INSTALL_PLUGIN_RELDIR ${_full_BINDIR} ${_full_PLUGIN_DIR})
if(QUELLITH_INSTALL_PLUGIN_RELDIR STREQUAL "")
  set(QUELLITH_INSTALL_PLUGIN_RELDIR ".")
endif()
unset(_dir)
unset(_full_BINDIR)
unset(_full_PLUGIN_DIR)
