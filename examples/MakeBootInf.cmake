# Writes the example site's boot file from the files as built: each entry
# gets the file's size and SHA-256 digest, and the version its version block
# holds (passed in, the same numbers as the entry's .rc file). Then signs the
# boot file with the private key KEY: vthost sign sets its release number
# ([RELEASE] SERIAL, raised whenever the boot file changed) and writes
# BOOT.INF.sig.
#
# cmake -DSITE=<dir> -DBASE_URL=http://host -DVIEWER_VERSION=a,b,c,d
#       -DUTILS_VERSION=a,b,c,d -DPLACEBO_VERSION=a,b,c,d -DVTHOST=<vthost>
#       -DKEY=<publisher.pem> -P MakeBootInf.cmake
foreach(var SITE BASE_URL VIEWER_VERSION UTILS_VERSION PLACEBO_VERSION VTHOST KEY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MakeBootInf.cmake needs -D${var}=...")
  endif()
endforeach()

# One section: FILE, SIZE, FILEVERSION and SHA256 of SITE/<name>, then the
# extra lines given.
function(entry out name section version)
  set(path "${SITE}/${name}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "MakeBootInf.cmake: ${path} is missing")
  endif()
  file(SIZE "${path}" size)
  file(SHA256 "${path}" digest)
  set(text "[${section}]\nFILE=${BASE_URL}/${name}\nSIZE=${size}\nFILEVERSION=${version}\nSHA256=${digest}\n")
  foreach(line IN LISTS ARGN)
    string(APPEND text "${line}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

entry(viewer VIEWER.EXE VIEWER "${VIEWER_VERSION}" "RUN=1")
entry(utils UTILS.DLL UTILS "${UTILS_VERSION}" "REGISTERSERVER=1")
entry(placebo TV09INET.DLL INERTMOD "${PLACEBO_VERSION}")

string(CONCAT boot "; Boot file of the example site, written by the build.\n"
         "; Every file goes into the directory the update was given.\n"
         "[ADD.CODE]\nTV09INET.DLL=INERTMOD\nUTILS.DLL=UTILS\nVIEWER.EXE=VIEWER\n\n"
         "${placebo}\n${utils}\n${viewer}")

# The release the site's boot file has now, which vthost sign wrote at its
# end: written again with it, an unchanged boot file stays the same file
# and release, and a changed one becomes the next release when signed.
set(target "${SITE}/BOOT.INF")
if(EXISTS "${target}")
  file(STRINGS "${target}" serials REGEX "^SERIAL=[0-9]+$")
  list(POP_BACK serials serial)
  if(serial)
    string(APPEND boot "\n[RELEASE]\n${serial}\n")
  endif()
endif()

# Written only when it changes, so a server sees the same file.
file(WRITE "${target}.new" "${boot}")
file(COPY_FILE "${target}.new" "${target}" ONLY_IF_DIFFERENT)
file(REMOVE "${target}.new")

# Ed25519 signatures are deterministic and sign keeps the release of a
# boot file unchanged since it signed it: signing again changes nothing a
# server sees. Every entry carries its SHA256, as sign requires.
execute_process(COMMAND "${VTHOST}" sign "${KEY}" "${target}" RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "MakeBootInf.cmake: signing ${target} failed: ${error}")
endif()
