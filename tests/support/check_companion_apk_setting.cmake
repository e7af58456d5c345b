# cmake -DSOURCE=<tree> -DWORK=<scratch folder> -P check_companion_apk_setting.cmake
# The setting ZEMVORA_COMPANION_APK at the configure step: a path that is
# missing, a folder or an empty file stops it with a message that names the
# path and the setting; a readable APK is taken. (A file that cannot be read
# takes a user without root, which the suites do not have.) The configure
# runs leave out everything after the check that takes time: the page, the
# executables and the tests.
foreach(_var SOURCE WORK)
  if(NOT ${_var})
    message(FATAL_ERROR "check_companion_apk_setting.cmake needs -D${_var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/a folder.apk")
file(TOUCH "${WORK}/empty.apk")
file(WRITE "${WORK}/good app.apk" "PK stand-in")

set(_failures "")
foreach(_case "missing.apk;does not exist" "a folder.apk;is a folder, not a file"
              "empty.apk;is empty" "good app.apk;-")
  list(GET _case 0 _name)
  list(GET _case 1 _problem)
  set(_apk "${WORK}/${_name}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}/tree" -DZEMVORA_BUILD_APP=OFF
            -DZEMVORA_BUILD_TESTS=OFF -DZEMVORA_BUILD_UI=OFF "-DZEMVORA_COMPANION_APK=${_apk}"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _problem STREQUAL "-")
    # CMake wraps the message at blanks: compared with every run of blanks
    # and line ends made one blank.
    string(REGEX REPLACE "[ \n]+" " " _said "${_err}")
    string(FIND "${_said}" "ZEMVORA_COMPANION_APK names ${_apk}, which ${_problem}." _at)
    if(_rc EQUAL 0 OR _at EQUAL -1)
      string(APPEND _failures "${_name}: status ${_rc}, message:\n${_err}\n")
    endif()
  else()
    string(FIND "${_out}" "Companion app: the installer carries ${_apk}" _at)
    if(NOT _rc EQUAL 0 OR _at EQUAL -1)
      string(APPEND _failures "${_name}: status ${_rc}, output:\n${_out}${_err}\n")
    endif()
  endif()
  file(REMOVE_RECURSE "${WORK}/tree")
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
