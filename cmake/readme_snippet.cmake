# The README's headline snippet: its first C++ block, a complete translation unit.
#
# Included, it defines ormo_readme_snippet(<readme> <var>), which sets var to the block's text.
# Run as a script (cmake -DREADME=... -DEXAMPLE=... -P readme_snippet.cmake), it fails unless
# the block, from its first comment line on (the includes stay out), stands word for word in the
# example source.
function(ormo_readme_snippet readme var)
  file(READ "${readme}" text)
  string(REGEX MATCH "```cpp\n([^`]*)```" block "${text}")
  if(NOT block)
    message(FATAL_ERROR "${readme}: no ```cpp block")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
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
