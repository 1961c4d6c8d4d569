# The compare filter (Windows only): the mixing base and the filter as a library that the tests
# link, and the self-registering Duoscope DLL built from it.
enable_language(RC)

add_library(duoscope_filter STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/microsecond_clock.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/video_mixing_base.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/duoscope.cpp)
target_include_directories(duoscope_filter PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(duoscope_filter PUBLIC frame_pairing compare_kernels multiio framework platform)

nz_add_filter_dll(TARGET duoscope OUTPUT_NAME Duoscope SHIPPED
  DEF ${CMAKE_CURRENT_SOURCE_DIR}/duoscope.def
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/duoscope_dll.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/duoscope.rc
  LIBS duoscope_filter frame_pairing compare_kernels multiio framework platform)
target_sources(duoscope PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/video_compare_properties.cpp ${CMAKE_CURRENT_SOURCE_DIR}/video_compare_properties.rc)
