# The workbook export against LibreOffice alone (Linux); the dialog runs on the test fakes.
# Built on request: cmake --build BUILD --target tolvarin_bench_export
if(NOT WIN32 AND TARGET tolvarin_fakes)
  add_executable(tolvarin_bench_export EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
  target_link_libraries(tolvarin_bench_export PRIVATE tolvarin_fakes tolvarin_app)
endif()
