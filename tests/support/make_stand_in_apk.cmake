# cmake -DOUT=<file.apk> -P make_stand_in_apk.cmake
# Writes the tests' stand-in APK (see StandInApk.cmake): a zip archive of a
# small manifest and half a MiB of hexadecimal digits that differ throughout
# (a chain of SHA-256 sums).
if(NOT OUT)
  message(FATAL_ERROR "make_stand_in_apk.cmake needs -DOUT=<file>")
endif()
get_filename_component(_dir "${OUT}" DIRECTORY)
set(_work "${_dir}/stand-in-apk-files")
file(REMOVE_RECURSE "${_work}")
file(MAKE_DIRECTORY "${_work}")
file(WRITE "${_work}/AndroidManifest.xml"
     "<manifest package=\"com.zemvora.tolvanmobile\"><!-- a stand-in for tests --></manifest>\n")
set(_sum "stand-in")
set(_block "")
set(_content "")
foreach(_i RANGE 1 8192)
  string(SHA256 _sum "${_sum}")
  string(APPEND _block "${_sum}")
  # Appended in blocks: one long string grown 8192 times is slow in CMake.
  if(_i EQUAL 8192 OR _i MATCHES "00$")
    string(APPEND _content "${_block}")
    set(_block "")
  endif()
endforeach()
file(WRITE "${_work}/classes.dex" "${_content}")
file(REMOVE "${OUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUT}" --format=zip "--mtime=2020-01-01 00:00:00 UTC"
                        AndroidManifest.xml classes.dex
                WORKING_DIRECTORY "${_work}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "could not make ${OUT}")
endif()
file(REMOVE_RECURSE "${_work}")
