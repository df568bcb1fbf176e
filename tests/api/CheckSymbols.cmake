# Lists the defined dynamic symbols of LIBRARY and compares them with the exports.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(expected
  END_ZQ_CMDER GET_DEVICE_LINK_INFO GET_ERRSTR GET_MODULE_STATUS GET_PROXY_CLIENT_INFO
  GET_PROXY_LINK_INFO GET_UPDATE_CLIENT_INFO INIT_ZQ_CMDER REPORT_REALWATCH_INFO
  SEND_CMD_TO_CONTROLDEVICE SEND_CMD_TO_LOCALMODULE SEND_CMD_TO_PROXY SEND_FILES_CHANGED_NOTIFY
  SYN_ALL_CONFIG SYN_MODULE_CONFIG)
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line ${lines})
  # "address type name"; only code and data symbols count, not the version node.
  if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) ([^ @]+)")
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(NOT type STREQUAL "A")
      list(APPEND found ${name})
    endif()
  endif()
endforeach()
# Sanitizer builds bring their runtime's hooks; they are not ours.
list(FILTER found EXCLUDE REGEX "^(__asan|__ubsan|__tsan|__lsan|__sanitizer)")
list(SORT found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ:\n  found:    ${found}\n  expected: ${expected}")
endif()
message(STATUS "exactly the fifteen exports")
