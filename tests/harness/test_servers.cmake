# The test servers on 127.0.0.1 (a test CA made at run time, nginx serving a folder over HTTPS, a
# scriptable HTTPS server, tinyproxy and a scriptable HTTP proxy), shared by the tests and the
# download benchmark.
if(NOT TARGET brimhold_test_servers)
  set(support ${CMAKE_SOURCE_DIR}/tests/harness)
  add_library(brimhold_test_servers STATIC
              ${support}/test_certificates.cpp
              ${support}/nginx_server.cpp
              ${support}/loopback_connections.cpp
              ${support}/scripted_https_server.cpp
              ${support}/scripted_http_proxy.cpp
              ${support}/temp_dir.cpp)
  if(WIN32)
    # nginx is a Linux program: a Windows test under Wine starts it through Wine with
    # unix_server_keeper.sh. The proxy (tinyproxy) is not offered there yet: its helper sets
    # the proxy variables through POSIX calls.
    target_sources(brimhold_test_servers PRIVATE ${support}/win32/local_sockets.cpp
                                                 ${support}/win32/server_process.cpp)
    target_link_libraries(brimhold_test_servers PRIVATE ws2_32)
  else()
    target_sources(brimhold_test_servers PRIVATE ${support}/posix/local_sockets.cpp
                                                 ${support}/posix/server_process.cpp
                                                 ${support}/http_proxy.cpp)
  endif()
  target_include_directories(brimhold_test_servers PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(brimhold_test_servers PRIVATE
                             BRIMHOLD_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(brimhold_test_servers PUBLIC OpenSSL::SSL OpenSSL::Crypto
                                              PRIVATE brimhold_warnings)
endif()
