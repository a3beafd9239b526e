# Built-in settings. Their plain values never reach the binary: a generator writes them
# XOR-scrambled with KELPD_SETTINGS_KEY into a header. The defaults are placeholders of
# the lengths the head unit's values have; set the real ones with -D for a real build.
option(KELPD_SHIPPED "A binary for a real head unit: refuse to configure with placeholder settings" OFF)
set(KELPD_AA_PACKAGE "com.example.headunit.androidauto.projector" CACHE STRING
    "Package name of the head unit's Android Auto application (42 characters)")
set(KELPD_START_SERVICE_WORD "am startservice" CACHE STRING
    "Command word that starts an application service (15 characters)")
set(KELPD_ACTION_SUFFIX "ACTION_START_TCP_PROJECTON" CACHE STRING
    "Suffix of the TCP mode action (26 characters)")
set(KELPD_PATCH_MARKER_PATH "/system/app/Example/base.apk" CACHE STRING
    "File inside the application that carries the patch marker (28 characters)")
set(KELPD_PATCH_MARKER_OFFSET "4096" CACHE STRING "Byte offset of the patch marker")
set(KELPD_PATCH_MARKER_VALUE "1262832720" CACHE STRING
    "32-bit value (decimal) the installed patch leaves at the marker offset")
set(KELPD_STORE_URL "https://store.example.invalid/v1/patches" CACHE STRING
    "Complete HTTPS URL of the store's patch endpoint")
# Who may connect to the loopback ports: empty lets any local program in (each
# connection's uid is logged, so a unit's own log tells the values to build with).
set(KELPD_RELAY_UID "" CACHE STRING
    "uid of the relay that delivers phone connections to 127.0.0.1:47800 (empty: any)")
set(KELPD_LAUNCHER_UID "" CACHE STRING
    "uid of the launcher that sends car-off and reconnect to 127.0.0.1:47801 (empty: any)")
set(kelpd_placeholder_key "5a1c93e07b44d2086fe1a93c58b72d11")
set(KELPD_SETTINGS_KEY ${kelpd_placeholder_key} CACHE STRING
    "16-byte scrambling key, as 32 hexadecimal digits")

# The placeholders a unit cannot work with, and the form of the value each needs. The
# start-service word ("am startservice") and the marker offset are left out: their
# defaults may well be the unit's own values.
set(kelpd_placeholders
    AA_PACKAGE "com.example.headunit.androidauto.projector" "package name, 42 characters"
    ACTION_SUFFIX "ACTION_START_TCP_PROJECTON" "action suffix, 26 characters"
    PATCH_MARKER_PATH "/system/app/Example/base.apk" "file in the application, 28 characters"
    PATCH_MARKER_VALUE "1262832720" "32-bit decimal value at the marker offset"
    STORE_URL "https://store.example.invalid/v1/patches" "https://... of the store's patch endpoint"
    SETTINGS_KEY ${kelpd_placeholder_key} "a key of your own, 32 hexadecimal digits")
set(kelpd_unset "")
set(kelpd_unset_names "")
while(kelpd_placeholders)
    list(POP_FRONT kelpd_placeholders name placeholder form)
    if(KELPD_${name} STREQUAL placeholder)
        string(APPEND kelpd_unset "\n  -DKELPD_${name}=<${form}>")
        list(APPEND kelpd_unset_names KELPD_${name})
    endif()
endwhile()
if(kelpd_unset AND KELPD_SHIPPED)
    message(FATAL_ERROR "A binary for a head unit needs the unit's own settings; these still "
        "hold their placeholders:${kelpd_unset}")
elseif(kelpd_unset)
    list(JOIN kelpd_unset_names ", " kelpd_unset_names)
    message(NOTICE "warning: placeholder settings (${kelpd_unset_names}): a test or demo "
        "build, which no head unit can use")
endif()

find_program(KELPD_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(KELPD_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(kelpd_shipped_flag "")
if(KELPD_SHIPPED)
    set(kelpd_shipped_flag --shipped)
endif()
# Quoted, so that a value with a semicolon stays one argument.
execute_process(
    COMMAND ${KELPD_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/scramble_settings.py
            --out-dir ${KELPD_GENERATED_DIR}
            "--key=${KELPD_SETTINGS_KEY}"
            --placeholder-key ${kelpd_placeholder_key}
            ${kelpd_shipped_flag}
            "aa_package=${KELPD_AA_PACKAGE}"
            "start_service_word=${KELPD_START_SERVICE_WORD}"
            "action_suffix=${KELPD_ACTION_SUFFIX}"
            "patch_marker_path=${KELPD_PATCH_MARKER_PATH}"
            "patch_marker_offset=${KELPD_PATCH_MARKER_OFFSET}"
            "patch_marker_value=${KELPD_PATCH_MARKER_VALUE}"
            "store_url=${KELPD_STORE_URL}"
            "relay_uid=${KELPD_RELAY_UID}"
            "launcher_uid=${KELPD_LAUNCHER_UID}"
    RESULT_VARIABLE kelpd_settings_result
    ERROR_VARIABLE kelpd_settings_error)
if(NOT kelpd_settings_result EQUAL 0)
    message(FATAL_ERROR "Bad build settings:\n${kelpd_settings_error}")
elseif(kelpd_settings_error)
    message(NOTICE "${kelpd_settings_error}")
endif()

# The program's version, for the simulator and the tests (the code gets it as KELPD_VERSION).
file(CONFIGURE OUTPUT ${KELPD_GENERATED_DIR}/program_version.txt CONTENT "${PROJECT_VERSION}\n")
