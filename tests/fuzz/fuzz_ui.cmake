# The label's markup comes from texts that callers fill with names and
# numbers; its Qt-free parts are compiled here directly, without the widgets.
fw_add_fuzzer(fuzz_label SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_label.cpp
  ${CMAKE_SOURCE_DIR}/ui/FW_LabelText.cpp
  ${CMAKE_SOURCE_DIR}/ui/FW_LabelLayout.cpp)
