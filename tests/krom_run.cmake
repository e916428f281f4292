# Runs one test ROM through the headless runner and checks its last picture.
#   HEADLESS, MATCH  the vantor-headless and png_match programs
#   ROM, EXPECTED    the ROM and the picture a console shows for it
#   OUT              where the picture is written
#   FRAMES           how many frames to run
#   MODE             "compare" (5-bit colour levels) or "nonblank"
#   PENDING          empty, or why this ROM is not expected to pass yet
execute_process(COMMAND "${HEADLESS}" "${ROM}" --frames ${FRAMES} --png "${OUT}"
                RESULT_VARIABLE run_rc)
if(run_rc EQUAL 0)
  if(MODE STREQUAL "nonblank")
    execute_process(COMMAND "${MATCH}" --nonblank "${OUT}" RESULT_VARIABLE match_rc)
  else()
    execute_process(COMMAND "${MATCH}" "${OUT}" "${EXPECTED}" RESULT_VARIABLE match_rc)
  endif()
  if(match_rc EQUAL 0)
    return()
  endif()
endif()
if(PENDING)
  # Matched by the test's SKIP_REGULAR_EXPRESSION: reported as skipped.
  message(FATAL_ERROR "[krom] skipped: ${PENDING}")
endif()
message(FATAL_ERROR "[krom] ${ROM} does not show the expected picture")
