# Build-time generation of the embedded asset store.
#
# zemvora_add_asset_store(<target> NAME <id> ADB_DIR <dir> [UI_DIR <dir>] [COMPANION_APK <file>]
#                         [DEPENDS <files/targets>...])
# compresses every file under UI_DIR (as ui/dest/...) and ADB_DIR (as adb/...),
# and the COMPANION_APK file when one is given (as the asset that
# core/phone/companion_apk.hpp names), into gzip members and adds the generated
# source (blocks pulled in with .incbin, one loader per file, assetTable) to
# <target>. An empty COMPANION_APK adds nothing: the store is then exactly the
# one of a build without the app.

if(CMAKE_CROSSCOMPILING)
  # The generator runs on the build machine; a cross build is handed its path.
  set(ZEMVORA_ASSETGEN "" CACHE FILEPATH "assetgen built for the build machine")
  if(NOT ZEMVORA_ASSETGEN)
    message(FATAL_ERROR "Cross builds need -DZEMVORA_ASSETGEN=<path of a native assetgen>")
  endif()
  set(_assetgen_cmd "${ZEMVORA_ASSETGEN}")
  set(_assetgen_dep "${ZEMVORA_ASSETGEN}")
else()
  add_executable(assetgen "${CMAKE_SOURCE_DIR}/tools/assetgen/assetgen.cpp")
  target_link_libraries(assetgen PRIVATE ZLIB::ZLIB)
  # The generator is a build tool: keep it free of sanitizer runtimes.
  target_compile_options(assetgen PRIVATE -fno-sanitize=all)
  target_link_options(assetgen PRIVATE -fno-sanitize=all)
  set(_assetgen_cmd $<TARGET_FILE:assetgen>)
  set(_assetgen_dep assetgen)
endif()

# The asset name of the companion app's APK (core/phone/companion_apk.hpp
# looks it up by the same name).
set(ZEMVORA_COMPANION_APK_ASSET "app/com.zemvora.tolvanmobile.apk")

function(zemvora_add_asset_store target)
  cmake_parse_arguments(A "" "NAME;ADB_DIR;UI_DIR;COMPANION_APK" "DEPENDS" ${ARGN})
  if(NOT A_UI_DIR)
    set(A_UI_DIR "${ZEMVORA_UI_DEST}")
  endif()
  file(GLOB_RECURSE _adb_files CONFIGURE_DEPENDS "${A_ADB_DIR}/*")
  set(_apk_args "")
  if(A_COMPANION_APK)
    set(_apk_args --file "${ZEMVORA_COMPANION_APK_ASSET}=${A_COMPANION_APK}")
  endif()
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_assets.cpp")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND ${_assetgen_cmd} --out "${_out}" --blobs "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_blobs"
            --symbol-prefix "zemvora_${A_NAME}_" --map "ui/dest=${A_UI_DIR}" --map "adb=${A_ADB_DIR}"
            ${_apk_args}
    DEPENDS ${_assetgen_dep} ${_adb_files} ${ZEMVORA_UI_STAMP} ${A_COMPANION_APK} ${A_DEPENDS}
    COMMENT "Generating asset store ${A_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE "${_out}")
  add_dependencies(${target} ui_build)
endfunction()
