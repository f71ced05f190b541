# Layers as libraries. Every library of src/ sees, as headers, only its own
# and those of the libraries it links: its headers are offered through a
# folder of its own in the build tree (build/.../layers/<library>), which
# holds a link to each of them at the path the sources include it by
# ("foundation/FileWalk.hpp", "app/owner/AppModel.hpp"). A library's sources
# get that folder and the folders of the libraries below it, and nothing
# else; so an include of a higher layer's header is "file not found" at
# compile time. (An include written relative to the including file, or in
# angle brackets, is caught by scripts/check-include-layers.)

# ferrow_offer_headers(<target> <root> <prefix> <header>...): offers each
# header at <prefix> + its path below <root>, to the target and to every
# target that links it.
function(ferrow_offer_headers target root prefix)
  set(offered ${PROJECT_BINARY_DIR}/layers/${target})
  # Made afresh on every configure run: a header moved or removed leaves
  # no link behind. (The header lists are globbed with CONFIGURE_DEPENDS,
  # so a header added or removed runs the configure step again.)
  file(REMOVE_RECURSE ${offered})
  foreach(header ${ARGN})
    file(RELATIVE_PATH rel ${root} ${header})
    set(link ${offered}/${prefix}${rel})
    get_filename_component(folder ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${header} ${link} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${offered})
endfunction()

# ferrow_layer(<target> FOLDERS <folder>... [EXCLUDE <regex>...]
#              [LINKS <library>...] [ROOT <dir> PREFIX <prefix>]): a static
# library of every source and header below the folders of ROOT (src/core
# unless given; less what matches EXCLUDE), linked to the layers below it.
# Its headers are offered at PREFIX + their path below ROOT ("app/" for
# src/app), and are listed among its sources too, so that Qt's moc finds a
# class declared in a header alone.
function(ferrow_layer target)
  cmake_parse_arguments(L "" "ROOT;PREFIX" "FOLDERS;EXCLUDE;LINKS" ${ARGN})
  set(root ${PROJECT_SOURCE_DIR}/src/core)
  if(L_ROOT)
    set(root ${L_ROOT})
  endif()
  set(sources "")
  set(headers "")
  foreach(folder ${L_FOLDERS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${root}/${folder}/*.cpp)
    file(GLOB_RECURSE h CONFIGURE_DEPENDS ${root}/${folder}/*.hpp ${root}/${folder}/*.h)
    list(APPEND sources ${s})
    list(APPEND headers ${h})
  endforeach()
  foreach(regex ${L_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${regex}")
    list(FILTER headers EXCLUDE REGEX "${regex}")
  endforeach()
  add_library(${target} STATIC ${sources} ${headers})
  ferrow_offer_headers(${target} ${root} "${L_PREFIX}" ${headers})
  target_link_libraries(${target} PUBLIC ${L_LINKS})
endfunction()
