#include "platform/server_trust.hpp"

// clang-format off
#include "platform/win32/windows.hpp"
#include <wincrypt.h>
// clang-format on

#include <cstddef>
#include <memory>
#include <string>

#include "platform/win32/wide_text.hpp"

namespace brimhold::platform {
namespace {

struct StoreClose {
  void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

struct CertificateFree {
  void operator()(PCCERT_CONTEXT certificate) const { ::CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct EngineFree {
  void operator()(HCERTCHAINENGINE engine) const { ::CertFreeCertificateChainEngine(engine); }
};
using Engine = std::unique_ptr<void, EngineFree>;

struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { ::CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// The certificates the server sent, in a store of this call's own: the engine takes the
// intermediates from it and fetches any others it needs.
Result<Certificate> load_sent(HCERTSTORE store, std::span<const std::vector<std::uint8_t>> chain) {
  Certificate server;
  for (const std::vector<std::uint8_t>& der : chain) {
    PCCERT_CONTEXT added = nullptr;
    if (!::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                            static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                            &added)) {
      return fail(windows_error());
    }
    if (!server) {
      server.reset(added);
    } else {
      ::CertFreeCertificateContext(added);
    }
  }
  return server;
}

// Whether the Disallowed store holds `certificate` (by its SHA-1 thumbprint, as the store is
// keyed).
bool disallowed(PCCERT_CONTEXT certificate) {
  const Store store(::CertOpenStore(
      CERT_STORE_PROV_SYSTEM_W, 0, 0,
      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
      L"Disallowed"));
  if (!store) {
    return false;
  }
  BYTE thumbprint[20];
  DWORD size = sizeof thumbprint;
  if (!::CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, thumbprint,
                                           &size)) {
    return false;
  }
  CRYPT_HASH_BLOB blob{size, thumbprint};
  PCCERT_CONTEXT found = ::CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0,
                                                      CERT_FIND_SHA1_HASH, &blob, nullptr);
  if (found == nullptr) {
    return false;
  }
  ::CertFreeCertificateContext(found);
  return true;
}

// What the chain's own trust status says against it, as the SSL policy would say it: a chain
// that reaches no root, or a root the stores do not trust, or a certificate distrusted
// explicitly. (Wine's policy passes a chain that reaches no root.)
DWORD chain_refusal(const CERT_TRUST_STATUS& status) {
  if ((status.dwErrorStatus & CERT_TRUST_IS_EXPLICIT_DISTRUST) != 0) {
    return static_cast<DWORD>(CERT_E_REVOKED);
  }
  if ((status.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) {
    return static_cast<DWORD>(CERT_E_CHAINING);
  }
  if ((status.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0) {
    return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  }
  return NO_ERROR;
}

// The engine refuses a chain with a certificate of the Disallowed store (explicit distrust);
// each element is looked up there too, which changes nothing where the engine does so itself.
bool any_disallowed(PCCERT_CHAIN_CONTEXT chain) {
  for (DWORD s = 0; s < chain->cChain; ++s) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[s];
    for (DWORD e = 0; e < simple->cElement; ++e) {
      if (disallowed(simple->rgpElement[e]->pCertContext)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool system_checks_server_certificates() {
  return true;
}

Status check_server_chain(std::span<const std::vector<std::uint8_t>> chain, std::string_view host) {
  if (chain.empty()) {
    return fail(windows_error(static_cast<unsigned long>(CERT_E_CHAINING)));
  }
  const Store sent(
      ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!sent) {
    return fail(windows_error());
  }
  auto server = load_sent(sent.get(), chain);
  if (!server) {
    return fail(std::move(server.error()));
  }

  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  char* usages[] = {server_auth};
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  // An engine of the current user's stores as they are now (an engine made once keeps what it
  // read of them, under Wine at least), with its roots (fetched on demand on Windows) and the
  // intermediates it finds or fetches.
  CERT_CHAIN_ENGINE_CONFIG config{};
  // The size of the configuration before exclusive roots (Windows 7) came: every system takes
  // it, Wine only it.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
  HCERTCHAINENGINE made = nullptr;
  if (!::CertCreateCertificateChainEngine(&config, &made)) {
    return fail(windows_error());
  }
  const Engine engine(made);
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!::CertGetCertificateChain(made, server->get(), nullptr, sent.get(), &parameters, 0, nullptr,
                                 &built)) {
    return fail(windows_error());
  }
  const Chain owned(built);

  std::wstring name = wide_from_utf8(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.empty() ? nullptr : name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built, &policy, &status)) {
    return fail(windows_error());
  }
  if (status.dwError != 0) {
    return fail(windows_error(status.dwError));
  }
  if (const DWORD refusal = chain_refusal(built->TrustStatus); refusal != NO_ERROR) {
    return fail(windows_error(refusal));
  }
  if (any_disallowed(built)) {
    return fail(windows_error(static_cast<unsigned long>(CERT_E_REVOKED)));
  }
  return {};
}

}  // namespace brimhold::platform
