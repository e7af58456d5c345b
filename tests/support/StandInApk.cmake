# The tests' stand-in for the companion app's APK, made at build time into
# ZEMVORA_STAND_IN_APK (target stand_in_apk). The adb client does not look
# inside an APK on the install paths the suites use, and neither do the
# fake adb and the simulated phones: any bytes with the .apk name would do.
# It is half a MiB, so that a phone receives it in several messages, and
# the same bytes in every tree (make_stand_in_apk.cmake).
set(ZEMVORA_STAND_IN_APK "${CMAKE_BINARY_DIR}/stand-in-apk/com.zemvora.tolvanmobile.apk")
add_custom_command(
  OUTPUT "${ZEMVORA_STAND_IN_APK}"
  COMMAND "${CMAKE_COMMAND}" "-DOUT=${ZEMVORA_STAND_IN_APK}"
          -P "${CMAKE_CURRENT_LIST_DIR}/make_stand_in_apk.cmake"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/make_stand_in_apk.cmake"
  COMMENT "Making the tests' stand-in APK"
  VERBATIM)
add_custom_target(stand_in_apk DEPENDS "${ZEMVORA_STAND_IN_APK}")
