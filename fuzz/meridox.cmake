# meridox_frame_fuzz: bytes from the serial line into the frame decoder, payload parsers and
# record stream. Protocol.cpp is compiled in, so that the fuzzer's coverage reaches it.
tolvarin_add_fuzzer(meridox_frame_fuzz meridox_frame_fuzz.cpp ${PROJECT_SOURCE_DIR}/meridox/Protocol.cpp)
