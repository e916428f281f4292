# Fails when a source file includes a header from a folder above its own: the
# helpers every layer uses (base) include nothing of the project, the
# console and the coprocessors include nothing from the folders above them,
# the runtime nothing from the services or the host, and nothing below the
# host includes the host: neither the services, the mod system nor the
# launcher library, which the host only lends its dialogs, images and paths.
#   cmake -DROOT=<source tree> -P layering_check.cmake
set(rules
  "base|console|coproc|runtime|services|mods|host|lumenkit"
  "console|runtime|services|mods|host|lumenkit"
  "coproc|runtime|services|mods|host|lumenkit"
  "runtime|services|host|lumenkit"
  "services|host"
  "mods|host"
  "lumenkit|host")
set(found "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" folders "${rule}")
  list(POP_FRONT folders folder)
  list(JOIN folders "|" above)
  file(GLOB sources "${ROOT}/${folder}/*")
  foreach(src IN LISTS sources)
    file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"(${above})/")
    foreach(line IN LISTS lines)
      file(RELATIVE_PATH rel "${ROOT}" "${src}")
      string(APPEND found "  ${rel}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "files include from folders above their own:\n${found}")
endif()
message(STATUS "no folder includes from one above it")
