# The test servers on 127.0.0.1 (a test CA made at run time, nginx serving a folder over HTTPS, a
# scriptable HTTPS server, tinyproxy as an HTTP proxy), shared by the tests and the download benchmark.
if(NOT TARGET brimhold_test_servers)
  add_library(brimhold_test_servers STATIC
              ${CMAKE_SOURCE_DIR}/tests/support/test_certificates.cpp
              ${CMAKE_SOURCE_DIR}/tests/support/nginx_server.cpp
              ${CMAKE_SOURCE_DIR}/tests/support/server_process.cpp
              ${CMAKE_SOURCE_DIR}/tests/support/scripted_https_server.cpp
              ${CMAKE_SOURCE_DIR}/tests/support/http_proxy.cpp)
  target_include_directories(brimhold_test_servers PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(brimhold_test_servers PUBLIC OpenSSL::SSL OpenSSL::Crypto
                                              PRIVATE brimhold_warnings)
endif()
