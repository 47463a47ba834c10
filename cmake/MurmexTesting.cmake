# Shared project data (the TOML corpus) lives beside the checkout and is only read.
set(MURMEX_SHARED_DIR "${PROJECT_SOURCE_DIR}/../shared" CACHE PATH "Read-only shared data (toml-corpus)")
set(MURMEX_FIXTURES_DIR "${PROJECT_SOURCE_DIR}/tests/fixtures")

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
    target_compile_definitions(${name} PRIVATE
        MURMEX_SHARED_DIR="${MURMEX_SHARED_DIR}"
        MURMEX_FIXTURES_DIR="${MURMEX_FIXTURES_DIR}"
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
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_DESKTOP)
        add_test(NAME ${name}_gnome COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/ui/gnome_like.py $<TARGET_FILE:${name}>)
        set_tests_properties(${name}_gnome PROPERTIES
            TIMEOUT ${T_TIMEOUT} LABELS desktop
            ENVIRONMENT "QT_QPA_PLATFORM=${platform};LC_ALL=C.UTF-8;PYTHONDONTWRITEBYTECODE=1")
    endif()
endfunction()
