/*
 * Makes a small test CA and the server certificates it needs, using OpenSSL, and writes them as
 * PEM files to a temporary folder. test_certificates() triggers this once;
 * make_test_certificates() then creates the CA first, because its key signs the leaf certificates
 * other than the self-signed one. OpenSSL objects are held by owning pointers, so a failed check()
 * can throw without leaking them. The folder is deleted by an exit handler.
 */
#include "harness/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "harness/temp_dir.hpp"

namespace brimhold::testing {
namespace {

namespace fs = std::filesystem;

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FileDeleter {
  void operator()(FILE* file) const { fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

constexpr long DAY_SECONDS = 24L * 60 * 60;

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("making test certificates: ") + what);
  }
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

// The context tells OpenSSL whose keys the values "hash" and "keyid" refer to, so the certificate
// must have its public key before this is called.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// Both offsets may be negative: {-30 days, -1 day} describes a certificate that has already
// expired.
struct Validity {
  long not_before_offset;  // seconds from now
  long not_after_offset;
};

// A certificate for `common_name` with `key`, signed by `issuer_key`. Without an issuer
// certificate it signs itself.
Certificate make_certificate(EVP_PKEY* key, const char* common_name, long serial, Validity validity,
                             X509* issuer, EVP_PKEY* issuer_key, const char* subject_alt_names,
                             bool is_ca) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.not_before_offset);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.not_after_offset);
  X509_set_pubkey(certificate.get(), key);
  // This points into the certificate, so the entries added below change it directly.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Brimhold tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // The issuer name is copied from the signer, so for a self-signed certificate the subject name
  // must be complete by this point.
  X509* signer = issuer != nullptr ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));

  add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  // This takes the signer's subject key identifier. When the certificate is its own signer, that
  // is the extension added one step earlier, so the order matters.
  add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
  // subject_alt_names is read only for a leaf, which is why the CA can pass null.
  if (is_ca) {
    add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(certificate.get(), signer, NID_subject_alt_name, subject_alt_names);
  }
  // Signing comes last because the signature covers all fields and extensions; a later change
  // would make it invalid. X509_sign returns the signature's size, or 0 on failure.
  check(X509_sign(certificate.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
        "X509_sign");
  return certificate;
}

void write_certificate(const fs::path& path, X509* certificate) {
  std::unique_ptr<FILE, FileDeleter> file(fopen(path.string().c_str(), "wb"));
  check(file != nullptr && PEM_write_X509(file.get(), certificate) == 1, "writing a certificate");
}

// No cipher is given, so the key is stored unencrypted and loads without a passphrase.
void write_key(const fs::path& path, EVP_PKEY* key) {
  std::unique_ptr<FILE, FileDeleter> file(fopen(path.string().c_str(), "wb"));
  check(file != nullptr &&
            PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key");
}

constexpr const char* LOCAL_NAMES = "IP:127.0.0.1,DNS:localhost";
// Starting a day back keeps the certificates valid for a clock that runs somewhat behind.
constexpr Validity VALID_NOW{-DAY_SECONDS, 30 * DAY_SECONDS};

// Kept at namespace scope because an exit handler takes no arguments.
fs::path certificate_folder;

// Uses the error_code overload, since an exception leaving an exit handler would terminate the
// process.
void remove_certificate_folder() {
  std::error_code ignored;
  fs::remove_all(certificate_folder, ignored);
}

TestCertificates make_test_certificates() {
  certificate_folder = make_temp_folder("brimhold-test-ca-");
  // Registered before any file is written, so the folder also goes at a normal exit if a later
  // step throws.
  std::atexit(remove_certificate_folder);
  const fs::path& dir = certificate_folder;

  Key ca_key = make_key();
  Certificate ca =
      make_certificate(ca_key.get(), "Brimhold test CA", 1, {-DAY_SECONDS, 365 * DAY_SECONDS},
                       nullptr, nullptr, nullptr, true);
  TestCertificates result;
  result.ca_file = dir / "ca.pem";
  write_certificate(result.ca_file, ca.get());

  // One key serves every leaf certificate; only the certificates differ.
  Key leaf_key = make_key();
  // Writes a pair such as server.pem and server.key. The key file is repeated for each name, so
  // each CertificateFiles is complete by itself.
  auto leaf = [&](const char* name, Certificate certificate) {
    CertificateFiles files{dir / (std::string(name) + ".pem"), dir / (std::string(name) + ".key")};
    write_certificate(files.certificate, certificate.get());
    write_key(files.key, leaf_key.get());
    return files;
  };
  result.server = leaf("server", make_certificate(leaf_key.get(), "127.0.0.1", 2, VALID_NOW,
                                                  ca.get(), ca_key.get(), LOCAL_NAMES, false));
  result.other_host = leaf(
      "other-host", make_certificate(leaf_key.get(), "other.brimhold.test", 3, VALID_NOW, ca.get(),
                                     ca_key.get(), "DNS:other.brimhold.test", false));
  result.expired = leaf(
      "expired", make_certificate(leaf_key.get(), "127.0.0.1", 4, {-30 * DAY_SECONDS, -DAY_SECONDS},
                                  ca.get(), ca_key.get(), LOCAL_NAMES, false));
  // Without an issuer and its key, make_certificate() signs with leaf_key, so the chain doesn't
  // lead to ca.pem.
  result.self_signed =
      leaf("self-signed", make_certificate(leaf_key.get(), "127.0.0.1", 5, VALID_NOW, nullptr,
                                           nullptr, LOCAL_NAMES, false));
  return result;
}

}  // namespace

const TestCertificates& test_certificates() {
  static std::once_flag once;
  static TestCertificates certificates;
  // Threads that arrive during the first call wait until the files exist. If making them throws,
  // the flag stays unset and the next call tries again.
  std::call_once(once, [] { certificates = make_test_certificates(); });
  return certificates;
}

}  // namespace brimhold::testing
