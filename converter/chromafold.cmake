# The converter filter (Windows only): the transform base and the filter as a library that the
# tests link, and the self-registering Chromafold DLL built from it.
enable_language(RC)

add_library(chromafold_filter STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/custom_base_filter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chromafold.cpp)
target_include_directories(chromafold_filter PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(chromafold_filter PUBLIC converter_kernels framework platform)

nz_add_filter_dll(TARGET chromafold OUTPUT_NAME Chromafold SHIPPED
  DEF ${CMAKE_CURRENT_SOURCE_DIR}/chromafold.def
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/chromafold_dll.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/chromafold.rc
  LIBS chromafold_filter converter_kernels framework platform)
target_sources(chromafold PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/rgb2yuv_properties.cpp ${CMAKE_CURRENT_SOURCE_DIR}/rgb2yuv_properties.rc)
