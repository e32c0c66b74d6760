# Device events: one line of an event log (time, separator, the element's XML text), then
# the texts the events pane shows for the event it gave.
quillon_add_fuzzer(NAME fuzz_events
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/events/fuzz_events.cpp
  LIBS quillon_recording)
