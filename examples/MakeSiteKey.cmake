# Makes the example site's signing key pair once per build tree:
# KEY_DIR/publisher.pem (the private key, mode 600, made by vthost keygen)
# and KEY_DIR/publisher.pub (the public key's base64 text, one line). An
# existing key is kept, so the site stays signed by the same publisher.
#
# cmake -DVTHOST=<vthost> -DKEY_DIR=<dir> -P MakeSiteKey.cmake
foreach(var VTHOST KEY_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MakeSiteKey.cmake needs -D${var}=...")
  endif()
endforeach()

set(private "${KEY_DIR}/publisher.pem")
set(public "${KEY_DIR}/publisher.pub")
if(NOT EXISTS "${private}")
  # keygen writes the public key beside the private one, as publisher.pub.
  file(REMOVE "${public}")
  execute_process(COMMAND "${VTHOST}" keygen "${private}" RESULT_VARIABLE status OUTPUT_QUIET
                  ERROR_VARIABLE error)
  if(NOT status EQUAL 0 OR NOT EXISTS "${public}")
    message(FATAL_ERROR "MakeSiteKey.cmake: vthost keygen failed: ${error}")
  endif()
elseif(NOT EXISTS "${public}")
  execute_process(COMMAND "${VTHOST}" keygen --public "${private}" RESULT_VARIABLE status OUTPUT_VARIABLE key
                  ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "MakeSiteKey.cmake: vthost keygen --public failed: ${error}")
  endif()
  file(WRITE "${public}" "${key}")
else()
  # Touched so the build sees the key as made.
  file(TOUCH "${public}")
endif()
