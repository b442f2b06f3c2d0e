# The README's headline snippet: its first C++ block, a complete translation unit; and its client
# project: its first CMake block.
#
# Included, it defines ormo_readme_snippet(<readme> <var>), which sets var to the C++ block's text.
# Run as a script (cmake -DREADME=... -DEXAMPLE=... -P readme_snippet.cmake), it fails unless
# the C++ block, from its first comment line on (the includes stay out), stands word for word in
# the example source; with -DCLIENT=<CMakeLists.txt> in place of EXAMPLE, unless every line of the
# CMake block stands, in its order, as a line of that file.
function(ormo_readme_block readme lang var)
  file(READ "${readme}" text)
  string(REGEX MATCH "```${lang}\n([^`]*)```" block "${text}")
  if(NOT block)
    message(FATAL_ERROR "${readme}: no ```${lang} block")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(ormo_readme_snippet readme var)
  ormo_readme_block("${readme}" cpp block)
  set(${var} "${block}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED README AND DEFINED EXAMPLE)
  ormo_readme_snippet("${README}" snippet)
  string(FIND "${snippet}" "\n//" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${README}: the snippet has no comment line after its includes")
  endif()
  string(SUBSTRING "${snippet}" ${start} -1 body)
  file(READ "${EXAMPLE}" example)
  string(FIND "${example}" "${body}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the snippet of ${README} is not a verbatim part of ${EXAMPLE}")
  endif()
  message(STATUS "the snippet of ${README} stands in ${EXAMPLE}")
endif()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED README AND DEFINED CLIENT)
  ormo_readme_block("${README}" cmake block)
  string(REPLACE ";" "\\;" block "${block}")
  string(REPLACE "\n" ";" wanted "${block}")
  file(STRINGS "${CLIENT}" lines)
  list(LENGTH lines count)
  set(at 0)
  foreach(line IN LISTS wanted)
    if(line STREQUAL "")
      continue()
    endif()
    while(at LESS count)
      list(GET lines ${at} have)
      math(EXPR at "${at} + 1")
      if(have STREQUAL line)
        break()
      endif()
    endwhile()
    if(NOT have STREQUAL line)
      message(FATAL_ERROR "the client project of ${README} is not in ${CLIENT} line for line: "
                          "\"${line}\" is missing or out of order")
    endif()
  endforeach()
  message(STATUS "the client project of ${README} stands in ${CLIENT}")
endif()
