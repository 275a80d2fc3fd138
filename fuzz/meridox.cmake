# meridox_frame_fuzz: bytes from the serial line into the frame decoder, payload parsers and
# record stream. Protocol.cpp is compiled in, so that the fuzzer's coverage reaches it.
# Run: meridox_frame_fuzz fuzz/corpus/meridox_frame
set(_meridox_fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/meridox_frame_fuzz.cpp ${PROJECT_SOURCE_DIR}/meridox/Protocol.cpp)
if(COMMAND tolvarin_add_fuzzer)
  tolvarin_add_fuzzer(meridox_frame_fuzz ${_meridox_fuzz_sources})
else()
  add_executable(meridox_frame_fuzz ${_meridox_fuzz_sources})
  target_compile_options(meridox_frame_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(meridox_frame_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(meridox_frame_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
endif()
