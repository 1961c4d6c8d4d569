# Build helpers shared by every subsystem: test programs, filter DLLs, warning and sanitizer flags.

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE NOMINMAX STRSAFE_NO_DEPRECATE _WIN32_WINNT=0x0601 WINVER=0x0601)
  set(NZ_WIN_LIBS strmiids ole32 oleaut32 uuid user32 gdi32 advapi32 comctl32 winmm shlwapi windowscodecs)
  # The prefix lives beside the preset's build folder, so win32 and win64 share one 64-bit prefix.
  get_filename_component(_nz_build_root ${CMAKE_BINARY_DIR} DIRECTORY)
  set(NZ_WINEPREFIX ${_nz_build_root}/wineprefix CACHE PATH "Private Wine prefix for the tests")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${NZ_WINEPREFIX})
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    set(NZ_ARCH x86)
  else()
    set(NZ_ARCH x64)
  endif()
else()
  set(NZ_ARCH native)
endif()

add_compile_options(-Wall -Wextra)
if(NZ_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# nz_simd_sources(SSE2|AVX2|AVX512 file...): kernel files built for one instruction set, called
# only when the processor has it (AVX512: F, BW and VL). 32-bit Windows keeps the stack 4-byte
# aligned, so functions realign it for their SSE spills. GCC for Windows never realigns it to 32 or
# 64 bytes for AVX and AVX-512 spills (x64 and x86), so the assembler encodes every aligned vector
# move as an unaligned one; VEX- and EVEX-encoded operands need no alignment otherwise.
function(nz_simd_sources isa)
  if(isa STREQUAL "SSE2")
    set(flags -msse2)
  elseif(isa STREQUAL "AVX2")
    set(flags -mavx2)
  elseif(isa STREQUAL "AVX512")
    set(flags -mavx2 -mavx512f -mavx512bw -mavx512vl)
  else()
    message(FATAL_ERROR "nz_simd_sources: unknown instruction set ${isa}")
  endif()
  if(NZ_ARCH STREQUAL "x86")
    list(APPEND flags -mstackrealign)
  endif()
  if(WIN32 AND NOT isa STREQUAL "SSE2")
    list(APPEND flags -Wa,-muse-unaligned-vector-move)
  endif()
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()

# Adds every child folder of DIR (matching GLOB, default *) that has a CMakeLists.txt, in name order.
function(nz_add_subdirectories dir)
  cmake_parse_arguments(S "" "GLOB" "" ${ARGN})
  if(NOT S_GLOB)
    set(S_GLOB "*")
  endif()
  file(GLOB children LIST_DIRECTORIES true ${dir}/${S_GLOB})
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# nz_add_test(NAME n SOURCES ... [LIBS ...] [LABELS ...] [RESOURCE_LOCK ...] [TIMEOUT s] [ENVIRONMENT ...])
# A GoogleTest program, run by CTest (under Wine for the Windows builds).
function(nz_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK;ENVIRONMENT;ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(WIN32)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} gmock gtest_main ${NZ_WIN_LIBS})
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${NZ_ARCH};${T_LABELS}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_ENVIRONMENT)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# Largest DLL a user is given, in bytes.
set(NZ_SHIPPED_DLL_MAX_BYTES 1500000)

# nz_add_filter_dll(TARGET t OUTPUT_NAME n DEF file SOURCES ... [LIBS ...] [SHIPPED])
# A self-registering COM in-process DLL: static runtimes, undecorated exports from the .def file,
# and a test that checks its import and export tables. A SHIPPED DLL is stripped after each link,
# its debug information kept beside it as n.dll.debug (cmake/ship-dll.cmake).
function(nz_add_filter_dll)
  cmake_parse_arguments(D "SHIPPED" "TARGET;OUTPUT_NAME;DEF" "SOURCES;LIBS" ${ARGN})
  add_library(${D_TARGET} SHARED ${D_SOURCES} ${D_DEF})
  set_target_properties(${D_TARGET} PROPERTIES PREFIX "" OUTPUT_NAME ${D_OUTPUT_NAME})
  target_link_libraries(${D_TARGET} PRIVATE ${D_LIBS} ${NZ_WIN_LIBS})
  # The four entry points live in the platform archive; a .def name alone pulls no archive member,
  # so they are named as undefined symbols (stdcall-decorated on x86).
  if(NZ_ARCH STREQUAL "x86")
    target_link_options(${D_TARGET} PRIVATE -Wl,--enable-stdcall-fixup
      -Wl,-u,_DllGetClassObject@12 -Wl,-u,_DllCanUnloadNow@0
      -Wl,-u,_DllRegisterServer@0 -Wl,-u,_DllUnregisterServer@0)
  else()
    target_link_options(${D_TARGET} PRIVATE
      -Wl,-u,DllGetClassObject -Wl,-u,DllCanUnloadNow -Wl,-u,DllRegisterServer -Wl,-u,DllUnregisterServer)
  endif()
  if(D_SHIPPED)
    add_custom_command(TARGET ${D_TARGET} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:${D_TARGET}> -DOBJCOPY=${CMAKE_OBJCOPY}
              -DMAX_BYTES=${NZ_SHIPPED_DLL_MAX_BYTES} -P ${CMAKE_SOURCE_DIR}/cmake/ship-dll.cmake
      VERBATIM)
    set_property(TARGET ${D_TARGET} APPEND PROPERTY ADDITIONAL_CLEAN_FILES $<TARGET_FILE:${D_TARGET}>.debug)
    add_test(NAME ${D_TARGET}_debug_link
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-debug-link.sh $<TARGET_FILE:${D_TARGET}> ${CMAKE_OBJDUMP} ${CMAKE_OBJCOPY})
    set_tests_properties(${D_TARGET}_debug_link PROPERTIES LABELS "${NZ_ARCH}")
  endif()
  add_test(NAME ${D_TARGET}_imports_exports
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-dll.sh $<TARGET_FILE:${D_TARGET}> ${CMAKE_OBJDUMP})
  set_tests_properties(${D_TARGET}_imports_exports PROPERTIES LABELS "${NZ_ARCH}")
endfunction()
