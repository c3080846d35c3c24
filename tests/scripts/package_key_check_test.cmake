# The configure-time key check (cmake/check_package_key.cmake) against the
# signing fixtures: each key file the installer and trellan-stamp refuse is
# refused here too, by a configuration of its own in script mode.
#   cmake -DKEYS=<bin>/fixtures/signing -DCHECK=<source>/cmake/check_package_key.cmake -P package_key_check_test.cmake
set(cases
  "publisher.pem|accepted"
  "publisher-crlf.pem|accepted"
  "publisher-nul.pem|refused"
  "offcurve.pem|refused"
  "compressed.pem|refused"
  "p384.pem|refused"
  "rsa.pem|refused")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 key)
  list(GET fields 1 expected)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/package_key_check_${key}.cmake")
  file(WRITE "${script}" "include(\"${CHECK}\")\ntrellan_check_package_key(\"${KEYS}/${key}\")\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DCMAKE_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR} -P "${script}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  file(REMOVE "${script}")
  if(result EQUAL 0)
    set(outcome accepted)
  else()
    set(outcome refused)
  endif()
  if(NOT outcome STREQUAL expected)
    message(SEND_ERROR "${key}: ${outcome}, expected ${expected}: ${error}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} key files judged wrongly")
endif()
