#pragma once

#include <curl/curl.h>

#include <string>

// OpenSSL's X509_STORE_CTX.
struct x509_store_ctx_st;

namespace brimhold {

// Hands the certificates of each TLS server the client connects to to the operating system's
// own certificate engine (platform/server_trust.hpp), in place of OpenSSL's check against a CA
// store; OpenSSL still runs TLS, and libcurl still checks the host name. Used where the system
// checks server certificates itself and no CA file replaces its store.
class SystemServerTrust {
 public:
  // Sets the options on `easy`; this object must outlive the handle's transfers.
  CURLcode attach(CURL* easy);
  // The system's reason for refusing the last server refused; empty when none was.
  const std::string& refusal() const { return refusal_; }

 private:
  static CURLcode on_tls_context(CURL* easy, void* tls_context, void* self);
  static int on_server_certificates(::x509_store_ctx_st* store, void* self);

  std::string refusal_;
};

}  // namespace brimhold
