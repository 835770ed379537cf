# The documentation check against copies of the pages with one fault each:
# it must fail, naming that fault. A check that passes whatever the pages
# say would keep nothing true.
#
#   cmake -DREPO_DIR=<repo> -DWORK_DIR=<scratch dir> -P check_docs_catches.cmake
cmake_minimum_required(VERSION 3.20)

set(failures "")
set(n 0)

# On a copy of docs/, the line of `page` that starts with `prefix` becomes
# `replacement` (nothing: the line is dropped); the check must then fail
# with output matching `expect`.
function(fault page prefix replacement expect)
  math(EXPR n "${n} + 1")
  set(n ${n} PARENT_SCOPE)
  set(dir "${WORK_DIR}/case${n}")
  file(REMOVE_RECURSE "${dir}")
  file(COPY "${REPO_DIR}/docs/" DESTINATION "${dir}")
  file(READ "${dir}/${page}" text)
  string(FIND "${text}" "\n${prefix}" at)
  if(at EQUAL -1)
    set(failures "${failures}  case ${n}: no line of ${page} starts with \"${prefix}\"\n" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${text}" 0 ${at} head)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${text}" ${at} -1 tail)
  string(FIND "${tail}" "\n" eol)
  string(SUBSTRING "${tail}" ${eol} -1 tail)
  if(replacement STREQUAL "")
    file(WRITE "${dir}/${page}" "${head}${tail}")
  else()
    file(WRITE "${dir}/${page}" "${head}\n${replacement}${tail}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DREPO_DIR=${REPO_DIR} -DDOCS_DIR=${dir} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_docs.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 60)
  if(status EQUAL 0)
    set(failures "${failures}  case ${n} (${page}): passed, should have failed with \"${expect}\"\n" PARENT_SCOPE)
  elseif(NOT out MATCHES "${expect}")
    set(failures "${failures}  case ${n} (${page}): failed without \"${expect}\":\n${out}\n" PARENT_SCOPE)
  endif()
endfunction()

fault(configuration.md "| `log_hitch_ms` |" "" "key log_hitch_ms has no row on configuration.md")
# The last row of the key table, and a key only the table's end holds.
fault(configuration.md "| `gameplay_coalesce_ms` |" "" "key gameplay_coalesce_ms has no row")
fault(log.md "| `stats` |" "" "log line stats has no row on log.md")
fault(log.md "| `l9-overridden` |" "" "log line l9-overridden has no row")
# A key named in the text but not in the table does not count.
fault(configuration.md "| `enabled` |" "The key `enabled` is the master switch." "key enabled has no row")
fault(architecture.md "| 4 | `src/frame/` |" "| 3 | `src/frame/` | the frame machinery |"
      "puts src/frame/ on floor 3; the layering test ranks it 4")
fault(architecture.md "| 0 | `src/unwind/` |" "" "src/unwind/ \\(rank 0\\) is not on")
fault(architecture.md "| 1 | `src/config/` |" "| 1 | `src/config/` | settings |\n| 1 | `src/base/` | a folder no rank names |"
      "names floor 1 src/base/, which the layering test does not rank")
fault(architecture.md "  log --> config" "" "src/ has log --> config \\(an include\\)")
fault(architecture.md "  il2cpp --> log" "  il2cpp --> log\n  config --> log" "arrow config --> log does not point down")
fault(architecture.md "  il2cpp --> log" "  il2cpp --> log\n  il2cpp --> unwind" "draws il2cpp --> unwind, which no include")

if(failures)
  message(FATAL_ERROR "The documentation check let a fault through:\n${failures}")
endif()
message(STATUS "${n} faulty copies of the pages, each refused for its fault")
