# Child processes, the wall clock and process liveness, for orvantactl.
add_library(orvanta_platform_process STATIC
    ChildProcess_linux.cpp WallClock_linux.cpp ProcessLiveness_linux.cpp)
target_include_directories(orvanta_platform_process PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(orvanta_platform_process PUBLIC orvanta_settings)
