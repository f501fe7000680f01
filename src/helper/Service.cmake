# The helper's service side: the packets of its socket, the Helper that arbitrates the one
# closed-lid lease among connections, and the daemon's entry point with its service files.

# The packet codec stands alone so that clients of the socket can speak it too.
add_library(orvanta_helper_packet STATIC "${CMAKE_CURRENT_LIST_DIR}/HelperPacket.cpp")
target_include_directories(orvanta_helper_packet PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(orvanta_helper_packet PUBLIC orvanta_settings)

add_library(orvanta_helper_service STATIC
    "${CMAKE_CURRENT_LIST_DIR}/Client.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/Helper.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/StopSignals.cpp")
target_include_directories(orvanta_helper_service PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(orvanta_helper_service
    PUBLIC ClosedLidCore orvanta_platform_helper_service orvanta_asio orvanta_settings
           Threads::Threads
    PRIVATE orvanta_platform_common)
