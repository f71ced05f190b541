# Run by CPack once the packages are made: puts ferrow-dbgsym right as a
# Debian debug package is. CPack's list of checksums names its own staging
# paths rather than the package's files, and the package has no
# documentation folder; here the symbol files' debug sections are compressed
# (as Debian's dh_strip does: a third of their size or less), the checksums
# are made anew from the files, the symbol files lose the executable bit,
# and usr/share/doc/ferrow-dbgsym
# points at ferrow's (its copyright and changelog), as Debian's debug
# packages do. The package is then built again from that tree.
find_program(ferrow_dpkg_deb NAMES dpkg-deb REQUIRED)
find_program(ferrow_objcopy NAMES objcopy REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${ferrow_dpkg_deb}" --raw-extract "${package}" "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not open ${package}")
  endif()
  file(GLOB_RECURSE symbols LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT symbols)
  set(sums "")
  foreach(symbol IN LISTS symbols)
    if(symbol MATCHES "\\.debug$" AND NOT IS_SYMLINK "${tree}/${symbol}")
      execute_process(COMMAND "${ferrow_objcopy}" --compress-debug-sections=zlib "${tree}/${symbol}"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "objcopy could not compress the debug sections of ${symbol}")
      endif()
    endif()
    file(CHMOD "${tree}/${symbol}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${tree}/${symbol}" sum)
    string(APPEND sums "${sum}  ${symbol}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK ferrow "${tree}/usr/share/doc/ferrow-dbgsym" SYMBOLIC)
  execute_process(COMMAND "${ferrow_dpkg_deb}" --root-owner-group -Zxz --build "${tree}" "${package}"
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not build ${package} again")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
