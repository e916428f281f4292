# The title's identity as the build gives it to host/title_game.cpp:
#  - orvale_identity.h: the expected dump's SHA-256 and CRC-32, from the cache
#    variables ORVALE_ROM_SHA256 and ORVALE_ROM_CRC32 (empty by default: no ROM
#    checks, no known-dump row, no mods);
#  - orvale_build_digests.h: the program and generation digests, worked out at
#    build time from the sources (cmake/build_digests.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/build_digests.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/rom_identity.cmake")

set(ORVALE_ROM_SHA256 "" CACHE STRING
  "SHA-256 of the expected ROM image, without a copier header (64 hex digits; empty: no ROM identity)")
set(ORVALE_ROM_CRC32 "" CACHE STRING "CRC-32 of the same image (8 hex digits; given together with ORVALE_ROM_SHA256)")

orvale_rom_identity(orvale_rom_sha256 orvale_rom_crc32)
if(orvale_rom_sha256 STREQUAL "")
  message(STATUS "Title identity: none (ORVALE_ROM_SHA256 and ORVALE_ROM_CRC32 empty): ROM checks and mods are off")
else()
  message(STATUS "Title identity: expected dump ${orvale_rom_sha256} (CRC-32 ${orvale_rom_crc32})")
endif()

set(ORVALE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
orvale_write_if_changed("${ORVALE_GENERATED_DIR}/identity/orvale_identity.h"
"// Written by the configure step from ORVALE_ROM_SHA256 and ORVALE_ROM_CRC32; do not edit.
#pragma once
#define ORVALE_ROM_SHA256 \"${orvale_rom_sha256}\"
#define ORVALE_ROM_CRC32 \"${orvale_rom_crc32}\"
")

set(orvale_digests_header "${ORVALE_GENERATED_DIR}/digests/orvale_build_digests.h")
orvale_digest_inputs("${CMAKE_SOURCE_DIR}" orvale_program_sources orvale_generation_sources)
add_custom_command(OUTPUT "${orvale_digests_header}"
  COMMAND "${CMAKE_COMMAND}" "-DROOT=${CMAKE_SOURCE_DIR}" "-DOUT=${orvale_digests_header}"
    "-DROM_SHA256=${orvale_rom_sha256}" "-DROM_CRC32=${orvale_rom_crc32}"
    -P "${CMAKE_CURRENT_LIST_DIR}/build_digests.cmake"
  DEPENDS ${orvale_program_sources} ${orvale_generation_sources} "${CMAKE_CURRENT_LIST_DIR}/build_digests.cmake"
  COMMENT "Digesting the program's sources"
  VERBATIM)
add_custom_target(orvale_build_digests DEPENDS "${orvale_digests_header}")

# Lets target compile host/title_game.cpp: the digests header, and the
# identity header from identity_dir (the configured one when not given).
function(orvale_use_title_identity target)
  set(identity_dir "${ORVALE_GENERATED_DIR}/identity")
  if(ARGC GREATER 1)
    set(identity_dir "${ARGV1}")
  endif()
  target_include_directories(${target} BEFORE PRIVATE "${identity_dir}" "${ORVALE_GENERATED_DIR}/digests")
  add_dependencies(${target} orvale_build_digests)
endfunction()
