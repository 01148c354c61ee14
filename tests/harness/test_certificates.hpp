#pragma once

#include <filesystem>

namespace brimhold::testing {

// A certificate and its private key, both PEM files.
struct CertificateFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// Certificates made at test time, once per test process, in a temporary folder that is removed
// when the process exits. Nothing here is ever committed.
struct TestCertificates {
  // The test CA's certificate: the file to trust (LauncherSettings::ca_bundle, curl --cacert).
  std::filesystem::path ca_file;
  // Signed by the test CA for 127.0.0.1 and localhost, valid now.
  CertificateFiles server;
  // Signed by the test CA for another host name only ("other.brimhold.test").
  CertificateFiles other_host;
  // Signed by the test CA for 127.0.0.1 and localhost, but expired a day ago.
  CertificateFiles expired;
  // For 127.0.0.1 and localhost, valid now, but signed by its own key instead of the test CA.
  CertificateFiles self_signed;
};

// The process's test certificates, made on first use (P-256 keys, so it takes milliseconds).
const TestCertificates& test_certificates();

}  // namespace brimhold::testing
