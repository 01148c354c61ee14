#include "net/system_server_trust.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "platform/server_trust.hpp"

namespace brimhold {
namespace {

std::vector<std::uint8_t> der_of(X509* certificate) {
  const int size = ::i2d_X509(certificate, nullptr);
  if (size <= 0) {
    return {};
  }
  std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
  unsigned char* end = der.data();
  ::i2d_X509(certificate, &end);
  return der;
}

// What the server sent: its own certificate first, then the others it sent.
std::vector<std::vector<std::uint8_t>> sent_chain(X509_STORE_CTX* store) {
  std::vector<std::vector<std::uint8_t>> chain;
  X509* server = ::X509_STORE_CTX_get0_cert(store);
  chain.push_back(der_of(server));
  STACK_OF(X509)* sent = ::X509_STORE_CTX_get0_untrusted(store);
  for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
    X509* other = sk_X509_value(sent, i);
    if (::X509_cmp(other, server) != 0) {
      chain.push_back(der_of(other));
    }
  }
  return chain;
}

// The DNS name the connection was made to, as libcurl sends it in the TLS greeting (which it
// leaves out for an IP address).
std::string server_name(X509_STORE_CTX* store) {
  auto* tls = static_cast<SSL*>(
      ::X509_STORE_CTX_get_ex_data(store, ::SSL_get_ex_data_X509_STORE_CTX_idx()));
  const char* name =
      tls == nullptr ? nullptr : ::SSL_get_servername(tls, TLSEXT_NAMETYPE_host_name);
  return name == nullptr ? std::string() : std::string(name);
}

}  // namespace

CURLcode SystemServerTrust::attach(CURL* easy) {
  CURLcode code = ::curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_tls_context);
  if (code == CURLE_OK) {
    code = ::curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
  }
  return code;
}

CURLcode SystemServerTrust::on_tls_context(CURL* /*easy*/, void* tls_context, void* self) {
  // The whole check of the server's certificates is the system's.
  ::SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(tls_context), &on_server_certificates,
                                     self);
  return CURLE_OK;
}

int SystemServerTrust::on_server_certificates(X509_STORE_CTX* store, void* self) {
  auto* trust = static_cast<SystemServerTrust*>(self);
  const auto checked = platform::check_server_chain(sent_chain(store), server_name(store));
  if (!checked) {
    trust->refusal_ = checked.error().text();
    ::X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  trust->refusal_.clear();
  ::X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

}  // namespace brimhold
