# The program digest and the generation digest that name the build in the
# coverage checkpoints: SHA-256 over the sources of the runtime and the title
# glue, and over the generation's inputs (the expected dump's digests and the
# title's tables). Each source takes part as its path below the source tree
# and the SHA-256 of its bytes, so the same sources give the same digests in
# any checkout.
#
# Included by the build, it gives orvale_digest_inputs(). Run as a script
#   cmake -DROOT=<source tree> -DOUT=<header> -DROM_SHA256=<hex> -DROM_CRC32=<hex> -P build_digests.cmake
# it writes the header (only when its text changes, so that the one file that
# includes it is compiled again only when a digest moves).

# The two lists of sources, as absolute paths.
function(orvale_digest_inputs root program_var generation_var)
  set(glob_flags "")
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set(glob_flags CONFIGURE_DEPENDS)
  endif()
  file(GLOB program ${glob_flags} "${root}/runtime/*.cpp" "${root}/runtime/*.h")
  list(APPEND program "${root}/host/title_game.cpp" "${root}/host/title_glue.cpp" "${root}/host/title_glue.h")
  list(SORT program)
  set(${program_var} ${program} PARENT_SCOPE)
  set(${generation_var} "${root}/host/title_game.cpp" PARENT_SCOPE)
endfunction()

# SHA-256 of the lines "<relative path> <sha-256 of the file>", after the
# given leading text.
function(orvale_sources_digest out_var root leading)
  set(text "${leading}")
  foreach(path IN LISTS ARGN)
    file(SHA256 "${path}" file_digest)
    file(RELATIVE_PATH relative "${root}" "${path}")
    string(APPEND text "${relative} ${file_digest}\n")
  endforeach()
  string(SHA256 digest "${text}")
  set(${out_var} "${digest}" PARENT_SCOPE)
endfunction()

# Writes content to path unless the file already holds exactly that.
function(orvale_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orvale_digest_inputs("${ROOT}" program generation)
  orvale_sources_digest(program_digest "${ROOT}" "program\n" ${program})
  orvale_sources_digest(generation_digest "${ROOT}" "generation\nrom_sha256 ${ROM_SHA256}\nrom_crc32 ${ROM_CRC32}\n"
    ${generation})
  orvale_write_if_changed("${OUT}" "// Written by the build (cmake/build_digests.cmake); do not edit.
#pragma once
#define ORVALE_PROGRAM_DIGEST \"${program_digest}\"
#define ORVALE_GENERATION_DIGEST \"${generation_digest}\"
")
endif()
