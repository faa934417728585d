# Makes the sample movie: the pictures of SEQUENCE with each line of
# NARRATION ("start seconds|words") spoken by espeak-ng from its start.
# Run with cmake -P; FFMPEG, ESPEAK, SEQUENCE, NARRATION, WORK and OUT set.
file(MAKE_DIRECTORY "${WORK}")
file(STRINGS "${NARRATION}" lines)
set(inputs)
set(delays)
set(mix)
set(index 0)
foreach(line IN LISTS lines)
  string(FIND "${line}" "|" bar)
  string(SUBSTRING "${line}" 0 ${bar} start)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${line}" ${after} -1 words)
  set(wav "${WORK}/line${index}.wav")
  execute_process(COMMAND "${ESPEAK}" -v en-us -s 160 -w "${wav}" "${words}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "espeak-ng failed on: ${words}")
  endif()
  list(APPEND inputs -i "${wav}")
  # Whole seconds and tenths: cmake counts in integers.
  string(REGEX REPLACE "\\..*" "" whole "${start}")
  string(REGEX MATCH "\\.[0-9]" tenth "${start}")
  if(tenth)
    string(SUBSTRING "${tenth}" 1 1 tenth)
  else()
    set(tenth 0)
  endif()
  math(EXPR ms "${whole} * 1000 + ${tenth} * 100")
  string(APPEND delays "[${index}:a]aresample=48000,adelay=${ms}:all=1[s${index}];")
  string(APPEND mix "[s${index}]")
  math(EXPR index "${index} + 1")
endforeach()
file(READ "${SEQUENCE}" pictures)
file(WRITE "${WORK}/graph.lavfi"
  "${pictures};\n${delays}\n${mix}amix=inputs=${index}:normalize=0,apad,atrim=0:24,aformat=channel_layouts=mono[voice]\n")
execute_process(
  COMMAND "${FFMPEG}" -hide_banner -loglevel error -nostdin -y ${inputs}
          -filter_complex_script "${WORK}/graph.lavfi" -map "[out]" -map "[voice]"
          -c:v libx264 -preset medium -crf 28 -threads 1 -c:a aac -b:a 64k -ar 48000
          -movflags +faststart -fflags +bitexact -flags:v +bitexact -flags:a +bitexact
          -f mp4 "${OUT}.part"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ffmpeg could not make the sample movie")
endif()
file(RENAME "${OUT}.part" "${OUT}")
