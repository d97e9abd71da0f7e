// Certificates for TLS tests: a throw-away CA and a server certificate for "localhost"
// signed by it, made with the openssl command line.
#pragma once
#include <filesystem>
#include <string>

namespace pellaro::testing {

bool openssl_available();
/// Writes ca.pem, server.key and server.pem (DNS name "localhost" only) into `dir`.
/// False when openssl fails.
bool make_test_certificates(const std::filesystem::path& dir);

/// Trusts a test CA for as long as it lives: the trust is process-wide, and a repeated or
/// later test must start from the system store alone.
class TrustedCaFile {
 public:
  explicit TrustedCaFile(std::filesystem::path pem);
  ~TrustedCaFile();
  TrustedCaFile(const TrustedCaFile&) = delete;
  TrustedCaFile& operator=(const TrustedCaFile&) = delete;

 private:
  std::string pem_;
};

}  // namespace pellaro::testing
