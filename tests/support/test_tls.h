// Certificates for TLS tests: a throw-away CA and a server certificate for "localhost"
// signed by it, made with the openssl command line.
#pragma once
#include <filesystem>

namespace pellaro::testing {

bool openssl_available();
/// Writes ca.pem, server.key and server.pem (DNS name "localhost" only) into `dir`.
/// False when openssl fails.
bool make_test_certificates(const std::filesystem::path& dir);

}  // namespace pellaro::testing
