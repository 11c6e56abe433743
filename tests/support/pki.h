#pragma once
// A throw-away public-key infrastructure for tests, generated once per test
// process with the `openssl` command in a temporary folder: a test CA, a
// server certificate for localhost/127.0.0.1, client certificates in the
// e-CNPJ form "CN=NAME:CNPJ" exported as PFX (modern and legacy ciphers), and
// a certificate from a second, untrusted CA. No key is kept in the sources.
#include <string>

namespace tessaro::testsupport {

struct TestPki {
  std::string dir;
  std::string caCertFile, caCertPem;          // the trusted test CA
  std::string serverCertFile, serverKeyFile;  // localhost / 127.0.0.1
  std::string password;                       // of every PFX below
  std::string clientCnpj;                     // CNPJ in the client certificate
  std::string clientPfxModern;                // AES-256 / PBKDF2
  std::string clientPfxLegacy;                // RC2-40 / 3DES (Windows export)
  std::string otherCnpj;                      // a second client of the same CA
  std::string otherPfx;
  std::string rogueCaCertFile;                // an unrelated CA
  std::string roguePfx;                       // client certificate of that CA, CNPJ = clientCnpj
};

// Generated at first use; the folder lives until the process ends.
const TestPki& SharedPki();

// Runs a shell command; throws std::runtime_error when it fails.
void RunOrThrow(const std::string& command);
std::string ReadFile(const std::string& path);

}  // namespace tessaro::testsupport
