cmake_minimum_required(VERSION 3.25)
# The drop-in loader (-DDLL=...) exports every name of the system's
# version.dll and winmm.dll as Wine builds them (the union with Windows'
# names is in loader/exports.h), winmm's unnamed ordinal 2, and imports only
# what check_dll_tables.cmake allows: importing version or winmm itself would
# make it load itself under its own name.
set(wine_dirs /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
  /usr/lib64/wine/x86_64-windows /opt/wine-stable/lib64/wine/x86_64-windows)

function(export_names file out_names out_dump)
  execute_process(COMMAND x86_64-w64-mingw32-objdump -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}")
  endif()
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no export name table in ${file}")
  endif()
  string(SUBSTRING "${dump}" ${at} -1 table)
  string(FIND "${table}" "\n\n" end)
  string(SUBSTRING "${table}" 0 ${end} table)
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z_0-9@?$]*" rows "${table}")
  set(names)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "\\[ *[0-9]+\\] " "" name "${row}")
    list(APPEND names ${name})
  endforeach()
  set(${out_names} ${names} PARENT_SCOPE)
  set(${out_dump} "${dump}" PARENT_SCOPE)
endfunction()

export_names(${DLL} proxy_names proxy_dump)
list(LENGTH proxy_names proxy_count)

set(found_dir)
foreach(dir IN LISTS wine_dirs)
  if(EXISTS ${dir}/winmm.dll AND EXISTS ${dir}/version.dll)
    set(found_dir ${dir})
    break()
  endif()
endforeach()
if(NOT found_dir)
  message(FATAL_ERROR "Wine's 64-bit version.dll and winmm.dll not found in: ${wine_dirs}")
endif()
foreach(system version winmm)
  export_names(${found_dir}/${system}.dll system_names system_dump)
  foreach(name IN LISTS system_names)
    if(NOT name IN_LIST proxy_names)
      message(FATAL_ERROR "${system}.dll exports ${name}; the loader does not")
    endif()
  endforeach()
endforeach()

# Ordinal 2 has an address but no name: a row "[   2] +base[   2] <rva> Export RVA".
if(NOT proxy_dump MATCHES "\\+base\\[ *2\\] [0-9a-f]+ Export RVA")
  message(FATAL_ERROR "no export at ordinal 2")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/check_dll_tables.cmake)
message(STATUS "${proxy_count} named exports, Wine's from ${found_dir}")
