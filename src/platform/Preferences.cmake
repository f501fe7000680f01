# The current user's preferences: property lists under $HOME/Library/Preferences, read by the
# command-line tool and written by the app stand-in.
add_library(orvanta_platform_prefs STATIC
    "${CMAKE_CURRENT_LIST_DIR}/PreferencesStore_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PreferencesFile_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PreferencesFileLimits.cpp")
target_include_directories(orvanta_platform_prefs PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(orvanta_platform_prefs PUBLIC orvanta_settings PRIVATE PkgConfig::PLIST)
