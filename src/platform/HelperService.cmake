# What the closed-lid helper's service side needs from the platform: the service socket with
# its per-connection admission (peer credentials and code identity), the system log line and
# the uptime clock.
add_library(orvanta_platform_helper_service STATIC
    "${CMAKE_CURRENT_LIST_DIR}/CodeRequirement.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ElfIdentityNote.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/PeerCodeIdentity_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/ServiceListener_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/SystemLog_linux.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/UptimeClock_linux.cpp")
target_include_directories(orvanta_platform_helper_service PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(orvanta_platform_helper_service
    PUBLIC ClosedLidCore orvanta_asio orvanta_settings Threads::Threads
    PRIVATE orvanta_helper_packet)
