# The module keeps its texts as GBK bytes; sources stay UTF-8 and the
# compiler converts the literals.
function(telmar_gbk_texts target)
  target_compile_options(${target} PRIVATE -finput-charset=UTF-8 -fexec-charset=GBK)
endfunction()

# In the build tree programs look for their libraries in ../lib, libraries
# and modules beside themselves. Installed under /usr the system's search
# finds them; under another prefix the same relative paths are written in.
# Every entry starts at $ORIGIN: the loader never searches an empty or
# relative entry, which would be the folder the program was started from.
# That is why, when installed files carry run paths, the build carries the
# installed ones as well: CMake would otherwise pad the build's run path
# with empty entries to make room for rewriting it at install.
function(telmar_run_paths target build_paths install_paths)
  if(TELMAR_INSTALL_RPATH)
    set(paths ${build_paths} ${install_paths})
    list(REMOVE_DUPLICATES paths)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${paths}" BUILD_WITH_INSTALL_RPATH ON)
  else()
    set_target_properties(${target} PROPERTIES BUILD_RPATH "${build_paths}")
  endif()
endfunction()

function(telmar_program target)
  telmar_run_paths(${target} "\$ORIGIN/../lib" "\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endfunction()

# A shared library that others link: versioned, its SONAME changing with
# every release whose interface changes (every minor release before 1.0).
function(telmar_library target)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                                             SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  telmar_run_paths(${target} "\$ORIGIN" "\$ORIGIN")
endfunction()

# A module loaded at run time (the plug-in, reader drivers): no SONAME,
# installed in the module folder below the library folder.
function(telmar_module target)
  telmar_run_paths(${target} "\$ORIGIN" "\$ORIGIN/..")
  install(TARGETS ${target} LIBRARY DESTINATION ${TELMAR_MODULE_INSTALL_DIR})
endfunction()

# Tests that look inside the plug-in's object: its class's type information
# stays inside the plug-in, so the sanitizer's dynamic-type check of those
# accesses cannot run from outside.
function(telmar_inspects_plugin_objects target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  if(TELMAR_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()

# A user-interface realisation built into the platform library: it sees the
# platform's private headers and exports only what they mark.
function(telmar_platform_ui_part target)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform ${PROJECT_SOURCE_DIR}/platform/include)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
