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
  set(QUELLITH_INSTALL_PLUGIN_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(QUELLITH_INSTALL_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/quellith)
endif()

# The plug-in folder as seen from the program's folder ("../lib/quellith").
# Absolute install folders cannot move with the prefix; their path is then
# measured from the configured ones.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${QUELLITH_INSTALL_PLUGIN_DIR}")
  set(_bindir ${CMAKE_INSTALL_FULL_BINDIR})
  if(IS_ABSOLUTE "${QUELLITH_INSTALL_PLUGIN_DIR}")
    set(_plugindir ${QUELLITH_INSTALL_PLUGIN_DIR})
  else()
    set(_plugindir ${CMAKE_INSTALL_PREFIX}/${QUELLITH_INSTALL_PLUGIN_DIR})
  endif()
else()
  set(_bindir /prefix/${CMAKE_INSTALL_BINDIR})
  set(_plugindir /prefix/${QUELLITH_INSTALL_PLUGIN_DIR})
endif()
file(RELATIVE_PATH QUELLITH_INSTALL_PLUGIN_RELDIR ${_bindir} ${_plugindir})
if(QUELLITH_INSTALL_PLUGIN_RELDIR STREQUAL "")
  set(QUELLITH_INSTALL_PLUGIN_RELDIR ".")
endif()
unset(_bindir)
unset(_plugindir)
