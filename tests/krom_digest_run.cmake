# Runs one test ROM through the headless runner for a fixed number of frames
# and compares the SHA-256 of its last picture, of its whole sound output and
# of the state image at the end with the recorded ones.
#   HEADLESS   the vantor-headless program
#   ROM, OUT   the ROM, and the path prefix of the files written
#   FRAMES     how many frames to run
#   EXPECTED   "picture;sound;state" digests, or empty when none is recorded
execute_process(COMMAND "${HEADLESS}" "${ROM}" --frames ${FRAMES}
                  --png "${OUT}.png" --wav "${OUT}.wav" --state "${OUT}.state"
                RESULT_VARIABLE run_rc OUTPUT_QUIET)
if(NOT run_rc EQUAL 0)
  message(FATAL_ERROR "[digest] ${ROM}: the headless runner failed (${run_rc})")
endif()
# The sound keeps to emulated time: 534 S-DSP frames to an emulated frame,
# which the runner writes at 48,000 Hz (800 WAV frames), within one S-DSP
# frame per 100 emulated frames.
file(SIZE "${OUT}.wav" wav_bytes)
math(EXPR wav_frames "(${wav_bytes} - 44) / 4")
math(EXPR wav_expected "${FRAMES} * 800")
math(EXPR wav_slack "(${FRAMES} * 48000 + 100 * 32040 - 1) / (100 * 32040)")
math(EXPR wav_off "${wav_frames} - ${wav_expected}")
if(wav_off GREATER wav_slack OR wav_off LESS -${wav_slack})
  message(FATAL_ERROR "[digest] ${ROM}: ${wav_frames} sound frames after ${FRAMES} frames, "
                      "expected ${wav_expected} (within ${wav_slack})")
endif()
file(SHA256 "${OUT}.png" picture)
file(SHA256 "${OUT}.wav" sound)
file(SHA256 "${OUT}.state" state)
set(actual "${picture}|${sound}|${state}")
if(NOT EXPECTED)
  # Matched by the test's SKIP_REGULAR_EXPRESSION: reported as skipped.
  message(FATAL_ERROR "[digest] skipped: nothing recorded; measured ${actual}")
endif()
string(REPLACE ";" "|" expected "${EXPECTED}")
if(NOT actual STREQUAL expected)
  set(report "")
  list(GET EXPECTED 0 e_picture)
  list(GET EXPECTED 1 e_sound)
  list(GET EXPECTED 2 e_state)
  foreach(kind picture sound state)
    if(NOT "${${kind}}" STREQUAL "${e_${kind}}")
      string(APPEND report "  ${kind}: expected ${e_${kind}}, got ${${kind}}\n")
    endif()
  endforeach()
  message(FATAL_ERROR "[digest] ${ROM} after ${FRAMES} frames differs:\n${report}")
endif()
