cmake_minimum_required(VERSION 3.25)
# The expected dump's digests as the configure step takes them
# (cmake/rom_identity.cmake): each case is "sha-256|crc-32|what it prints";
# a value that is refused must stop the step naming the variable.
# Run with -DROOT=<source tree>.
set(sha "63ED338621788ad4ab856bb782e16044193882b7840370b500c8359a41fb87ef")
set(lower "63ed338621788ad4ab856bb782e16044193882b7840370b500c8359a41fb87ef")
set(cases
  "||^identity:$"
  "${sha}|B2A4E0E5|identity: ${lower} b2a4e0e5$"
  "  ${sha} | b2a4e0e5 |identity: ${lower} b2a4e0e5$"
  "${sha}0|b2a4e0e5|ORVALE_ROM_SHA256 must be 64 hex digits"
  "${sha}|b2a4e0e|ORVALE_ROM_CRC32 must be 8 hex digits"
  "${sha}|0xa4e0e5|ORVALE_ROM_CRC32 must be 8 hex digits"
  "g${lower}|b2a4e0e5|ORVALE_ROM_SHA256 must be 64 hex digits"
  "${sha}||ORVALE_ROM_CRC32 is empty but ORVALE_ROM_SHA256 is set"
  "|b2a4e0e5|ORVALE_ROM_SHA256 is empty but ORVALE_ROM_CRC32 is set")
set(failures 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 sha_value)
  list(GET fields 1 crc_value)
  list(GET fields 2 expected)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DORVALE_ROM_SHA256=${sha_value}" "-DORVALE_ROM_CRC32=${crc_value}"
      -P "${ROOT}/cmake/rom_identity.cmake"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(STRIP "${out}" out)
  set(accepted FALSE)
  if(expected MATCHES "identity:")
    set(accepted TRUE)
  endif()
  if(accepted AND NOT status EQUAL 0 OR NOT accepted AND status EQUAL 0 OR NOT out MATCHES "${expected}")
    message(SEND_ERROR "'${sha_value}' '${crc_value}': status ${status}, printed:\n${out}\nwanted: ${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
