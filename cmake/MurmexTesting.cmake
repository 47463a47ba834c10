# Shared project data (the TOML corpus) lives beside the checkout and is only read.
set(MURMEX_SHARED_DIR "${PROJECT_SOURCE_DIR}/../shared" CACHE PATH "Read-only shared data (toml-corpus)")
set(MURMEX_FIXTURES_DIR "${PROJECT_SOURCE_DIR}/tests/fixtures")

# The suite's programs get a home and a runtime folder of their own in the build tree, so that what Qt,
# PulseAudio and Mesa keep there (caches, sockets, the runtime folder Qt makes in /tmp when none is set)
# stays out of the user's home and out of /tmp.
set(MURMEX_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
file(MAKE_DIRECTORY "${MURMEX_TEST_HOME}/runtime")
file(CHMOD "${MURMEX_TEST_HOME}/runtime" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(MURMEX_TEST_ENVIRONMENT
    "HOME=${MURMEX_TEST_HOME}"
    "XDG_RUNTIME_DIR=${MURMEX_TEST_HOME}/runtime"
    "XDG_CONFIG_HOME=${MURMEX_TEST_HOME}/.config"
    "XDG_CACHE_HOME=${MURMEX_TEST_HOME}/.cache"
    "XDG_DATA_HOME=${MURMEX_TEST_HOME}/.local/share"
    "XDG_STATE_HOME=${MURMEX_TEST_HOME}/.local/state")

# murmex_test_environment(<tests...>): gives the tests that home; call it after setting their ENVIRONMENT.
function(murmex_test_environment)
    foreach(test ${ARGN})
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${MURMEX_TEST_ENVIRONMENT})
    endforeach()
endfunction()

# murmex_add_qtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>] [SCREENS <json>]
#                  [DESKTOP])
# One QtTest executable per tested type, run headless by CTest. SCREENS: the offscreen platform's screens
# (its configfile), for tests that place windows; without it there is one screen of 800x600.
# DESKTOP: run it a second time, as <name>_gnome (label desktop), on a GNOME-like desktop with the gtk3 platform
# theme and a dark GTK theme, which a widget test must not notice.
function(murmex_add_qtest name)
    cmake_parse_arguments(T "DESKTOP" "TIMEOUT;SCREENS" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        MURMEX_SHARED_DIR="${MURMEX_SHARED_DIR}"
        MURMEX_FIXTURES_DIR="${MURMEX_FIXTURES_DIR}"
        MURMEX_TOML_TEST_DIR="${MURMEX_TOML_TEST_DIR}"
        MURMEX_TOML_TEST_LIST="${MURMEX_TOML_TEST_LIST}"
        MURMEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(platform offscreen)
    if(T_SCREENS)
        set(platform "offscreen:configfile=${T_SCREENS}")
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=${platform};LC_ALL=C.UTF-8")
    murmex_test_environment(${name})
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_DESKTOP)
        add_test(NAME ${name}_gnome COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/ui/gnome_like.py $<TARGET_FILE:${name}>)
        set_tests_properties(${name}_gnome PROPERTIES
            TIMEOUT ${T_TIMEOUT} LABELS desktop
            ENVIRONMENT "QT_QPA_PLATFORM=${platform};LC_ALL=C.UTF-8;PYTHONDONTWRITEBYTECODE=1")
        murmex_test_environment(${name}_gnome)
    endif()
endfunction()
