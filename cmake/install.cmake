# make install: every program built with its manual page, the user documents and the examples,
# and the Python package where it is built. PREFIX=/usr/local (CMake's default) and DESTDIR
# apply (make install). Included by the top-level CMakeLists.txt once every target is defined.
include(GNUInstallDirs)

# The programs and their pages, <prefix>/bin and <prefix>/share/man/man1.
install(TARGETS ${fluidline_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(p ${fluidline_programs})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/${p}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The user documents and the examples, laid out as in the source tree so that the README's
# links hold: <prefix>/share/doc/fluidline/{README.md,docs/,examples/}.
file(GLOB userdocs ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${userdocs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Python package where Debian's python3 finds packages: <prefix>/lib/python3.X/dist-packages
# (/usr/local by default, /usr with PREFIX=/usr), or FLUIDLINE_PYTHON_DIR.
if(TARGET _core)
  set(FLUIDLINE_PYTHON_DIR lib/python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}/dist-packages
      CACHE STRING "where the fluidline package is installed, under the prefix")
  file(GLOB pyfiles ${PROJECT_SOURCE_DIR}/python/fluidline/*.py)
  install(TARGETS _core LIBRARY DESTINATION ${FLUIDLINE_PYTHON_DIR}/fluidline)
  install(FILES ${pyfiles} DESTINATION ${FLUIDLINE_PYTHON_DIR}/fluidline)
endif()
