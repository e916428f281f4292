# Fails when a source file of the console or the coprocessors includes a header
# from a folder above them (runtime, services, mods, host, lumenkit).
#   cmake -DROOT=<source tree> -P layering_check.cmake
file(GLOB sources "${ROOT}/console/*" "${ROOT}/coproc/*")
set(found "")
foreach(src IN LISTS sources)
  file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"(runtime|services|mods|host|lumenkit)/")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH rel "${ROOT}" "${src}")
    string(APPEND found "  ${rel}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the console and the coprocessors include from above them:\n${found}")
endif()
message(STATUS "console and coprocessors include nothing above them")
