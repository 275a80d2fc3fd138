# The export's reading side: lines and fields of arbitrary text files, cell names, escaping.
set(_export_dir ${PROJECT_SOURCE_DIR}/export)
tolvarin_add_fuzzer(export_split_fuzz export_split_fuzz.cpp
  ${_export_dir}/AutoWrap.cpp ${_export_dir}/FlatOds.cpp ${_export_dir}/SheetServer.cpp ${_export_dir}/TextRows.cpp
  ${PROJECT_SOURCE_DIR}/common/Utf8.cpp)
