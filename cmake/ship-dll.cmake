# Makes a linked filter DLL the file a user copies: its debug information goes to DLL.debug beside
# it, which a debugger finds through the debug link the stripped DLL carries; the DLL's size is
# printed and must stay below MAX_BYTES. The build runs it after each link:
#   cmake -DDLL=path -DOBJCOPY=objcopy -DMAX_BYTES=n -P ship-dll.cmake
foreach(var DLL OBJCOPY MAX_BYTES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ship-dll.cmake: ${var} not given")
  endif()
endforeach()

get_filename_component(name ${DLL} NAME)
set(debug ${DLL}.debug)
foreach(step "--only-keep-debug;${DLL};${debug}" "--strip-all;${DLL}" "--add-gnu-debuglink=${debug};${DLL}")
  execute_process(COMMAND ${OBJCOPY} ${step} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE ${DLL})
    message(FATAL_ERROR "${name}: ${OBJCOPY} ${step} failed (${rc}): ${err}")
  endif()
endforeach()

file(SIZE ${DLL} size)
file(SIZE ${debug} debugSize)
message(STATUS "${name}: ${size} bytes to ship (limit ${MAX_BYTES}); debug information in ${name}.debug (${debugSize} bytes)")
if(size GREATER_EQUAL MAX_BYTES)
  file(REMOVE ${DLL})
  message(FATAL_ERROR "${name}: ${size} bytes, not below the limit of ${MAX_BYTES}")
endif()
