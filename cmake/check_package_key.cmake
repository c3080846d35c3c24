# trellan_check_package_key(FILE): stops the configuration unless FILE is a
# P-256 public key in PEM SubjectPublicKeyInfo form, the form
# `openssl ec -in private.pem -pubout -out public.pem` writes and the
# installer reads (one "PUBLIC KEY" block of canonical Base64 lines of at most
# 76 characters, LF or CR LF line ends, nothing around it, no NUL anywhere:
# the whole file is judged, as the installer and trellan-stamp judge it).
# openssl on the build host decodes the key and checks its point on the curve
# (-pubcheck); the text must be exactly the Base64 of what it decodes to.
function(trellan_check_package_key file)
  set(hint "make one with: openssl ecparam -name prime256v1 -genkey -noout -out private.pem && openssl ec -in private.pem -pubout -out public.pem")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "TRELLAN_PACKAGE_PUBLIC_KEY: no such file: ${file}")
  endif()
  # Judged as bytes first: CMake's strings end at a NUL, which would hide it
  # and whatever follows it.
  file(SIZE "${file}" fileSize)
  if(fileSize GREATER 65536)
    message(FATAL_ERROR "TRELLAN_PACKAGE_PUBLIC_KEY: ${file} is far larger than a key")
  endif()
  file(READ "${file}" hexText HEX)
  if(hexText MATCHES "^([0-9a-f][0-9a-f])*00")
    message(FATAL_ERROR "TRELLAN_PACKAGE_PUBLIC_KEY: ${file} holds a NUL byte; the key file must be the key and nothing else")
  endif()
  file(READ "${file}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  if(NOT text MATCHES "^-----BEGIN PUBLIC KEY-----\n([A-Za-z0-9+/=]+\n)+-----END PUBLIC KEY-----\n?$")
    message(FATAL_ERROR "TRELLAN_PACKAGE_PUBLIC_KEY: ${file} is not one PEM \"PUBLIC KEY\" block and nothing else; ${hint}")
  endif()
  string(REGEX REPLACE "^-----BEGIN PUBLIC KEY-----\n" "" body "${text}")
  string(REGEX REPLACE "-----END PUBLIC KEY-----\n?$" "" body "${body}")
  string(REPLACE "\n" ";" lines "${body}")
  set(base64 "")
  foreach(line IN LISTS lines)
    string(LENGTH "${line}" length)
    if(length GREATER 76)
      message(FATAL_ERROR "TRELLAN_PACKAGE_PUBLIC_KEY: ${file} has a line longer than 76 characters")
    endif()
    string(APPEND base64 "${line}")
  endforeach()

  find_program(TRELLAN_OPENSSL openssl)
  if(NOT TRELLAN_OPENSSL)
    message(FATAL_ERROR "TRELLAN_PACKAGE_PUBLIC_KEY: openssl is needed on the build host to check the key (scripts/setup installs it)")
  endif()
  set(der "${CMAKE_BINARY_DIR}/package_key_check.der")
  file(REMOVE "${der}")
  execute_process(COMMAND "${TRELLAN_OPENSSL}" pkey -pubin -pubcheck -noout -in "${file}"
                  RESULT_VARIABLE onCurve OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND "${TRELLAN_OPENSSL}" pkey -pubin -in "${file}" -outform DER -out "${der}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  set(hex "")
  if(onCurve EQUAL 0 AND result EQUAL 0 AND EXISTS "${der}")
    file(READ "${der}" hex HEX)
  endif()
  # SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 04 X Y } }
  if(NOT hex MATCHES "^3059301306072a8648ce3d020106082a8648ce3d03010703420004[0-9a-f]+$")
    message(FATAL_ERROR "TRELLAN_PACKAGE_PUBLIC_KEY: ${file} is not an ECDSA P-256 public key with an uncompressed point on the curve; ${hint}")
  endif()
  string(LENGTH "${hex}" hexLength)
  execute_process(COMMAND "${TRELLAN_OPENSSL}" base64 -A -in "${der}" OUTPUT_VARIABLE canonical RESULT_VARIABLE result)
  file(REMOVE "${der}")
  if(NOT hexLength EQUAL 182 OR NOT result EQUAL 0 OR NOT canonical STREQUAL base64)
    message(FATAL_ERROR "TRELLAN_PACKAGE_PUBLIC_KEY: ${file} is not in the canonical form openssl writes; ${hint}")
  endif()
endfunction()
