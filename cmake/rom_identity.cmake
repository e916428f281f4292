# The expected dump's digests from ORVALE_ROM_SHA256 and ORVALE_ROM_CRC32:
# orvale_rom_identity(sha_var crc_var) sets both in lower case (both empty
# when neither is given) and stops with a message naming the variable when a
# value is not 64 (or 8) hex digits, or when only one of the two is given.
# Run as a script (cmake -DORVALE_ROM_SHA256=... -DORVALE_ROM_CRC32=... -P) it
# prints "identity: <sha> <crc>".

function(orvale_rom_digest out_var name digits)
  string(STRIP "${${name}}" value)
  string(TOLOWER "${value}" value)
  string(LENGTH "${value}" length)
  if(NOT value STREQUAL "" AND (NOT length EQUAL digits OR NOT value MATCHES "^[0-9a-f]+$"))
    message(FATAL_ERROR "${name} must be ${digits} hex digits (or empty), not \"${${name}}\"")
  endif()
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

function(orvale_rom_identity sha_var crc_var)
  orvale_rom_digest(sha ORVALE_ROM_SHA256 64)
  orvale_rom_digest(crc ORVALE_ROM_CRC32 8)
  if(sha STREQUAL "" AND NOT crc STREQUAL "")
    message(FATAL_ERROR "ORVALE_ROM_SHA256 is empty but ORVALE_ROM_CRC32 is set: give both digests of the dump, or neither")
  elseif(crc STREQUAL "" AND NOT sha STREQUAL "")
    message(FATAL_ERROR "ORVALE_ROM_CRC32 is empty but ORVALE_ROM_SHA256 is set: give both digests of the dump, or neither")
  endif()
  set(${sha_var} "${sha}" PARENT_SCOPE)
  set(${crc_var} "${crc}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orvale_rom_identity(sha crc)
  message("identity: ${sha} ${crc}")
endif()
