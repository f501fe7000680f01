# What the closed-lid helper's system side needs from the platform: a bounded child run for
# the power-management command, lossy UTF-8 decoding of its output, and the power sources and
# thermal state read from sysfs.
add_library(orvanta_platform_helper_system STATIC
    "${CMAKE_CURRENT_LIST_DIR}/CommandRunner_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/DecodeUtf8.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PowerSources_linux.cpp")
target_include_directories(orvanta_platform_helper_system PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(orvanta_platform_helper_system PUBLIC orvanta_settings)
