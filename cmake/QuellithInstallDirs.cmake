# Install layout. Linux follows GNUInstallDirs: the programs in bin/, the
# effect library and the image-format module in a private folder of the
# library directory (lib/x86_64-linux-gnu/quellith on Debian). Windows keeps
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
  # On multiarch systems (Debian) the multiarch library folder under any
  # prefix, as GNUInstallDirs picks for /usr and Debian's packages keep
  # private plug-ins.
  set(_libdir ${CMAKE_INSTALL_LIBDIR})
  if(CMAKE_LIBRARY_ARCHITECTURE AND _libdir STREQUAL "lib")
    set(_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  set(QUELLITH_INSTALL_PLUGIN_DIR ${_libdir}/quellith CACHE STRING
      "Install folder of the effect library and the image-format module, relative to the prefix")
  unset(_libdir)
endif()

# The plug-in folder as seen from the program's folder ("../lib/quellith/").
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
file(RELATIVE_PATH _reldir ${_full_BINDIR} ${_full_PLUGIN_DIR})
# What the host puts before a file name to reach that folder: "" beside it.
set(QUELLITH_INSTALL_PLUGIN_RELPREFIX "")
if(NOT _reldir STREQUAL "")
  set(QUELLITH_INSTALL_PLUGIN_RELPREFIX "${_reldir}/")
endif()
unset(_reldir)
unset(_dir)
unset(_full_BINDIR)
unset(_full_PLUGIN_DIR)
