# molvik_lazy_library(<name> REAL <link items...> LIBRARIES <shared objects...>
#                     [ONLY <regex>])
#   An interface target molvik_<name> that links REAL everywhere except into
#   targets whose MOLVIK_LAZY_LIBRARIES property is on (the application):
#   there every function of LIBRARIES (those whose path matches ONLY, when
#   given) is a small stub that loads the library on its first call. The program then starts without mapping the media and
#   speech libraries, which pull in well over a hundred others, until a tool
#   needs them. x86-64 only; elsewhere REAL is always linked.

set(MOLVIK_LAZY_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(molvik_lazy_library name)
  cmake_parse_arguments(ARG "" "ONLY" "REAL;LIBRARIES" ${ARGN})
  if(ARG_ONLY)
    list(FILTER ARG_LIBRARIES INCLUDE REGEX "${ARG_ONLY}")
  endif()
  add_library(molvik_${name} INTERFACE)
  # Uses of the group (platform/lazy/LazyLibrary.h) are counted in every build.
  target_link_libraries(molvik_${name} INTERFACE molvik_lazy)
  set(lazy "$<BOOL:$<TARGET_PROPERTY:MOLVIK_LAZY_LIBRARIES>>")
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    target_link_libraries(molvik_${name} INTERFACE ${ARG_REAL})
    return()
  endif()

  find_program(MOLVIK_NM nm REQUIRED)
  find_program(MOLVIK_OBJDUMP objdump REQUIRED)
  set(names "")
  set(sonames "")
  set(indexes "")
  set(library 0)
  foreach(path IN LISTS ARG_LIBRARIES)
    execute_process(COMMAND "${MOLVIK_OBJDUMP}" -p "${path}" OUTPUT_VARIABLE header COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCH "SONAME +([^\n ]+)" found "${header}")
    if(NOT found)
      message(FATAL_ERROR "${path} names no SONAME")
    endif()
    list(APPEND sonames "${CMAKE_MATCH_1}")
    execute_process(COMMAND "${MOLVIK_NM}" -D --defined-only --format=posix "${path}"
                    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "(^|\n)[A-Za-z][A-Za-z0-9_]*(@@?[A-Za-z0-9_.]+)? [TW]" entries "${symbols}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\n?([A-Za-z0-9_]+).*" "\\1" symbol "${entry}")
      if(NOT symbol IN_LIST names)
        list(APPEND names "${symbol}")
        list(APPEND indexes "${library}")
      endif()
    endforeach()
    math(EXPR library "${library} + 1")
  endforeach()

  list(LENGTH names count)
  # Nothing here needs a relocation per function: the names are one text
  # with offsets into it, and the slots start as zeros in .bss. With
  # thousands of functions, relocations would be read and their pages
  # dirtied at every start.
  set(stubs "")
  set(strings "")
  set(offsets "")
  set(owners "")
  set(i 0)
  set(text 0)
  foreach(symbol IN LISTS names)
    list(GET indexes ${i} owner)
    math(EXPR offset "${i} * 8")
    string(APPEND stubs
      "    .globl ${symbol}\n    .hidden ${symbol}\n    .type ${symbol}, @function\n    .p2align 4\n"
      "${symbol}:\n    movq molvik_lazy_${name}_slots+${offset}(%rip), %r11\n"
      "    testq %r11, %r11\n    jz .Lresolve_${i}\n    jmp *%r11\n"
      ".Lresolve_${i}:\n    pushq $${i}\n    jmp molvik_lazy_${name}_common\n")
    string(APPEND strings "    \"${symbol}\\0\"\n")
    string(APPEND offsets "${text},")
    string(LENGTH "${symbol}" length)
    math(EXPR text "${text} + ${length} + 1")
    string(APPEND owners "${owner},")
    math(EXPR i "${i} + 1")
  endforeach()
  math(EXPR slot_bytes "${count} * 8")
  set(soname_list "")
  foreach(soname IN LISTS sonames)
    string(APPEND soname_list "    \"${soname}\",\n")
  endforeach()
  list(LENGTH sonames library_count)

  set(out "${CMAKE_BINARY_DIR}/lazy/${name}.cpp")
  configure_file("${MOLVIK_LAZY_DIR}/LazyStubs.cpp.in" "${out}" @ONLY)
  add_library(molvik_lazy_${name} STATIC "${out}")
  target_link_libraries(molvik_lazy_${name} PUBLIC molvik_lazy)

  target_link_libraries(molvik_${name} INTERFACE "$<${lazy}:molvik_lazy_${name}>")
  foreach(item IN LISTS ARG_REAL)
    target_link_libraries(molvik_${name} INTERFACE "$<$<NOT:${lazy}>:${item}>")
    if(TARGET ${item})
      target_include_directories(molvik_${name} SYSTEM INTERFACE
        "$<${lazy}:$<TARGET_PROPERTY:${item},INTERFACE_INCLUDE_DIRECTORIES>>")
    endif()
  endforeach()
endfunction()
