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

# The folders call into each other through hooks (the console reaches the
# coprocessors and the emulation lock, the runtime drives the console), so the
# libraries link as one group.
function(vantor_link_units)
  add_library(vantor_all INTERFACE)
  foreach(unit IN LISTS VANTOR_UNITS)
    foreach(other IN LISTS VANTOR_UNITS)
      if(NOT unit STREQUAL other)
        target_link_libraries(${unit} PUBLIC ${other})
      endif()
    endforeach()
    target_link_libraries(${unit} PUBLIC SDL3::SDL3 imgui OpenGL::GL)
    target_include_directories(${unit} SYSTEM PUBLIC ${STB_INCLUDE_DIR})
  endforeach()
  target_link_libraries(vantor_all INTERFACE ${VANTOR_UNITS})
  set_target_properties(${VANTOR_UNITS} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
endfunction()
