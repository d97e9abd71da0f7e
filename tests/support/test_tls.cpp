/*
 * Makes throw-away certificates by running openssl through the shell, and ties the process's trust
 * in a CA file to an object's lifetime. A test makes the files first and then holds a
 * TrustedCaFile on ca.pem while it connects.
 */
#include "tests/support/test_tls.h"

#include <cstdlib>
#include <string>

#include "backend/connection.h"

namespace pellaro::testing {

bool openssl_available() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

bool make_test_certificates(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // The steps are joined with &&, so the first failure ends the chain and gives the result. The CA
  // must come first, since its key signs the server's request.
  const std::string gen =
      "cd '" + dir.string() +
      "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj /CN=TestRoot -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
      ">/dev/null 2>&1 && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
      "-subj /CN=localhost >/dev/null 2>&1 && "
      "printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > ext.cnf && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile ext.cnf >/dev/null 2>&1";
  return std::system(gen.c_str()) == 0;
}

// The same string is kept for the destructor, so the removal names exactly what was added.
TrustedCaFile::TrustedCaFile(std::filesystem::path pem) : pem_(pem.string()) { backend::add_trusted_ca_file(pem_); }

TrustedCaFile::~TrustedCaFile() { backend::remove_trusted_ca_file(pem_); }

}  // namespace pellaro::testing
