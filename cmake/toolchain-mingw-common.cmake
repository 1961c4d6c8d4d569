# Shared part of the two mingw-w64 toolchain files. The posix thread model gives std::thread in tests;
# everything is linked statically so that a DLL or test program needs no mingw runtime DLL.
set(CMAKE_C_COMPILER ${NZ_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NZ_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NZ_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${NZ_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${NZ_TRIPLE}-objcopy CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/${NZ_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
