# cmake -DOUT=<file.apk> -P make_stand_in_apk.cmake
# Writes the tests' stand-in APK (see StandInApk.cmake): half a MiB of
# hexadecimal digits that differ throughout (a chain of SHA-256 sums), the
# same bytes on every machine and in every tree, so that a test may compare
# what the Windows test build carries with this tree's file.
if(NOT OUT)
  message(FATAL_ERROR "make_stand_in_apk.cmake needs -DOUT=<file>")
endif()
set(_sum "stand-in APK of com.zemvora.tolvanmobile")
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
file(WRITE "${OUT}.part" "${_content}")
file(RENAME "${OUT}.part" "${OUT}")
