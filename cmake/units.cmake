# One static library per source folder. Sources are found by glob so that a
# new unit is a new file pair and nothing else.
set(VANTOR_UNITS "")

function(vantor_unit_library folder)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.cpp")
  list(FILTER sources EXCLUDE REGEX ".*/orvale_main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(vantor_${folder} STATIC ${sources})
  target_include_directories(vantor_${folder} PUBLIC "${CMAKE_SOURCE_DIR}")
  set(VANTOR_UNITS ${VANTOR_UNITS} vantor_${folder} PARENT_SCOPE)
endfunction()

# The console and the coprocessors stand on their own: they link each other
# (the cartridge drives its chips, the chips serialise through the console's
# state handler) and SDL (the emulation lock), nothing above them. Calls up
# into the runtime, the mod system or the host go through the console's hook
# record, so a program made of these two libraries alone links.
set(VANTOR_BASE_UNITS vantor_console vantor_coproc)
# Below them the helpers every layer uses (types, switches, file publishing,
# the state handler, byte order): a library that links nothing of the project.
set(VANTOR_HELPER_UNIT vantor_base)

# The folders above call into each other through hooks (the runtime drives the
# console, the services save it, the host calls all of them), so those
# libraries link as one group on top of the base.
function(vantor_link_units)
  add_library(vantor_all INTERFACE)
  foreach(unit IN LISTS VANTOR_UNITS)
    set(others ${VANTOR_UNITS})
    list(REMOVE_ITEM others ${unit})
    if(unit STREQUAL VANTOR_HELPER_UNIT)
      continue()
    elseif(unit IN_LIST VANTOR_BASE_UNITS)
      set(allowed ${VANTOR_BASE_UNITS})
      list(REMOVE_ITEM allowed ${unit})
      target_link_libraries(${unit} PUBLIC ${allowed} ${VANTOR_HELPER_UNIT} SDL3::SDL3)
    else()
      target_link_libraries(${unit} PUBLIC ${others} SDL3::SDL3 imgui OpenGL::GL)
      target_include_directories(${unit} SYSTEM PUBLIC ${STB_INCLUDE_DIR})
    endif()
  endforeach()
  target_link_libraries(vantor_all INTERFACE ${VANTOR_UNITS})
  set_target_properties(${VANTOR_UNITS} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
endfunction()
