# The helper's system side: the closed-lid backend over the power-management command and the
# recovery record, and the power and thermal probe.
add_library(orvanta_helper_system STATIC
    "${CMAKE_CURRENT_LIST_DIR}/BoundedCommand.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PowerPermits.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/SystemBackend.cpp")
target_include_directories(orvanta_helper_system PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(orvanta_helper_system
    PUBLIC ClosedLidCore orvanta_platform_helper_system orvanta_settings
    PRIVATE orvanta_platform_common)
