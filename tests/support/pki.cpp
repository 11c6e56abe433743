/*
 * Builds a throw-away PKI for tests by running the openssl command line in a fresh temporary
 * folder, once per process. Generate writes an extension file per certificate, creates two
 * self-signed CAs, then leaf certificates signed by them, and exports the client key/certificate
 * pairs, each with its issuer certificate, into password-protected PKCS#12 files. Files follow a
 * fixed naming pattern (name.key, name.crt, name.csr, name.ext), so a CA has to be issued before
 * anything it signs. SharedPki runs Generate lazily under std::call_once and keeps the result in a
 * static Holder whose destructor deletes the folder at process exit.
 */
#include "support/pki.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace tessaro::testsupport {

void RunOrThrow(const std::string& command) {
  // Output is discarded, so a failure shows only as a nonzero exit status, and the thrown message
  // carries just the command text.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + command);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes. A file that cannot be opened yields an empty string rather
  // than an error.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Key and certificate signed by `ca` (or self-signed when `ca` is empty).
void Issue(const std::string& d, const std::string& name, const std::string& subject, const std::string& ca,
           const std::string& ext) {
  // Issue finds a signer through its files d/ca.crt and d/ca.key, so the signing CA must already
  // have been issued in the same folder.
  std::string key = d + "/" + name + ".key", crt = d + "/" + name + ".crt", csr = d + "/" + name + ".csr";
  std::string extFile = d + "/" + name + ".ext";
  // The same text serves two roles: as the full -config of a self-signed request, and as the
  // -extfile of a signed one. Both read its [v3] section.
  Write(extFile, ext);
  RunOrThrow("openssl genrsa -out " + key + " 2048");
  if (ca.empty()) {
    RunOrThrow("openssl req -x509 -new -key " + key + " -subj '" + subject + "' -days 30 -out " + crt +
               " -extensions v3 -config " + extFile);
  } else {
    RunOrThrow("openssl req -new -key " + key + " -subj '" + subject + "' -out " + csr);
    // -CAcreateserial creates the CA's serial file on first use, so later leaves signed by the
    // same CA reuse it. Every certificate is valid for 30 days.
    RunOrThrow("openssl x509 -req -in " + csr + " -CA " + d + "/" + ca + ".crt -CAkey " + d + "/" + ca +
               ".key -CAcreateserial -days 30 -out " + crt + " -extfile " + extFile + " -extensions v3");
  }
}

void ExportPfx(const std::string& d, const std::string& name, const std::string& ca, const std::string& out,
               const std::string& password, bool legacy) {
  // The legacy flag switches only the PKCS#12 encryption. -certfile bundles the issuer's
  // certificate so the PFX carries the chain.
  RunOrThrow("openssl pkcs12 -export " + std::string(legacy ? "-legacy " : "") + "-inkey " + d + "/" + name +
             ".key -in " + d + "/" + name + ".crt -certfile " + d + "/" + ca + ".crt -passout pass:" + password +
             " -out " + out);
}

TestPki Generate() {
  TestPki p;
  char tmpl[] = "/tmp/tessaro-pki-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the created path.
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  p.dir = tmpl;
  const std::string& d = p.dir;
  // The [req] and empty [dn] sections are needed only because this text is used as a req -config;
  // the subject itself comes from -subj.
  const std::string caExt =
      "[req]\ndistinguished_name=dn\n[dn]\n[v3]\nbasicConstraints=critical,CA:TRUE\n"
      "keyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n";
  const std::string leafExt =
      "[v3]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment,nonRepudiation\n"
      "extendedKeyUsage=clientAuth,serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n";
  Issue(d, "ca", "/C=BR/O=Tessaro Teste/CN=AC TESSARO TESTE", "", caExt);
  Issue(d, "rogue", "/C=BR/O=Outra/CN=AC NAO CONFIAVEL", "", caExt);
  Issue(d, "server", "/C=BR/CN=localhost", "ca", leafExt);
  p.clientCnpj = "11222333000181";
  p.otherCnpj = "99888777000161";
  Issue(d, "client", "/C=BR/O=ICP-Brasil/CN=EMPRESA TESTE:" + p.clientCnpj, "ca", leafExt);
  Issue(d, "other", "/C=BR/O=ICP-Brasil/CN=OUTRA EMPRESA:" + p.otherCnpj, "ca", leafExt);
  // Same subject and CNPJ as "client" but signed by the rogue CA. Only chain verification, not a
  // check of the CN, can tell the two apart.
  Issue(d, "rogueclient", "/C=BR/O=ICP-Brasil/CN=EMPRESA TESTE:" + p.clientCnpj, "rogue", leafExt);
  // Including the process id makes the password differ from run to run.
  p.password = "teste-" + std::to_string(::getpid());
  p.clientPfxModern = d + "/client-modern.pfx";
  p.clientPfxLegacy = d + "/client-legacy.pfx";
  p.otherPfx = d + "/other.pfx";
  p.roguePfx = d + "/rogue.pfx";
  ExportPfx(d, "client", "ca", p.clientPfxModern, p.password, false);
  ExportPfx(d, "client", "ca", p.clientPfxLegacy, p.password, true);
  ExportPfx(d, "other", "ca", p.otherPfx, p.password, false);
  ExportPfx(d, "rogueclient", "rogue", p.roguePfx, p.password, false);
  p.caCertFile = d + "/ca.crt";
  p.caCertPem = ReadFile(p.caCertFile);
  p.rogueCaCertFile = d + "/rogue.crt";
  p.serverCertFile = d + "/server.crt";
  p.serverKeyFile = d + "/server.key";
  return p;
}

struct Holder {
  TestPki pki;
  ~Holder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing at exit. An empty dir means no
    // PKI was ever stored.
    if (!pki.dir.empty()) std::filesystem::remove_all(pki.dir, ec);
  }
};

}  // namespace

const TestPki& SharedPki() {
  static Holder h;
  static std::once_flag once;
  // Concurrent first callers block until Generate returns. If it throws, the flag stays unset and
  // the next call tries again.
  std::call_once(once, [] { h.pki = Generate(); });
  return h.pki;
}

}  // namespace tessaro::testsupport
