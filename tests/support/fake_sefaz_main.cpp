// tessaro_fake_sefaz: the test suite's local tax authority as a program of its
// own, for the demo and for trying the NF-e routes by hand.
//
//   tessaro_fake_sefaz FOLDER [PORT] [--cnpj DIGITS] [--scenario NAME]
//
// Makes a throw-away PKI in FOLDER (a CA, the authority's server certificate
// for localhost/127.0.0.1, and a client certificate "CN=NAME:CNPJ" of that CA
// exported as a PFX with a random password), starts the authority in
// homologation (every document answered by the scenario, default authorize)
// and writes what a server needs to reach it:
//
//   FOLDER/ca.pem           the CA to trust for the authority (CA_SEFAZ)
//   FOLDER/client.pfx       the branch's A1 certificate (CERTIFICADO_NRO)
//   FOLDER/client.password  its password (CERTIFICADO_PIN)
//   FOLDER/port             the port listened on
//   FOLDER/base_url         "https://localhost:PORT/ws/" (URL_SEFAZ); written
//                           last, so its presence means the authority is up
//
// PORT 0 or absent: an ephemeral port. Runs until SIGTERM or SIGINT, then
// stops, removes port and base_url and exits 0.
#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_sefaz.h"
#include "support/pki.h"

namespace {

namespace fs = std::filesystem;
using tessaro::fiscal::testing::FakeSefaz;
using tessaro::fiscal::testing::Scenario;

// ---- the PKI ---------------------------------------------------------------------

// Runs openssl with these arguments (no shell between); its output is shown
// only when it fails.
void OpenSsl(const std::vector<std::string>& args) {
  Poco::Pipe out;
  Poco::ProcessHandle h = Poco::Process::launch("openssl", args, nullptr, &out, &out);
  Poco::PipeInputStream in(out);
  std::string text;
  Poco::StreamCopier::copyToString(in, text);
  if (h.wait() != 0) {
    std::string line = "openssl";
    for (const auto& a : args) line += " " + a;
    throw std::runtime_error(line + " failed:\n" + text);
  }
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Written beside and renamed, so a reader never sees half a file.
void WriteAtomically(const fs::path& p, const std::string& text) {
  fs::path tmp = p;
  tmp += ".tmp";
  WriteFile(tmp, text);
  fs::rename(tmp, p);
}

std::string RandomHex(std::size_t bytes) {
  std::random_device rd;
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < bytes; ++i) {
    unsigned v = rd() & 0xffu;
    s += digits[v >> 4];
    s += digits[v & 0xfu];
  }
  return s;
}

// A key and a certificate signed by the CA of `dir` (ca.pem, ca.key).
void Issue(const fs::path& dir, const std::string& name, const std::string& subject, const std::string& ext) {
  const std::string key = (dir / (name + ".key")).string(), csr = (dir / (name + ".csr")).string();
  const std::string crt = (dir / (name + ".crt")).string(), extFile = (dir / (name + ".ext")).string();
  WriteFile(extFile, ext);
  OpenSsl({"genrsa", "-out", key, "2048"});
  OpenSsl({"req", "-new", "-key", key, "-subj", subject, "-out", csr});
  OpenSsl({"x509", "-req", "-in", csr, "-CA", (dir / "ca.pem").string(), "-CAkey", (dir / "ca.key").string(),
           "-set_serial", "0x" + RandomHex(8), "-days", "365", "-out", crt, "-extfile", extFile, "-extensions", "v3"});
  fs::remove(csr);
  fs::remove(extFile);
}

tessaro::testsupport::TestPki MakePki(const fs::path& dir, const std::string& cnpj) {
  fs::create_directories(dir);
  for (const char* old : {"base_url", "port"}) fs::remove(dir / old);
  tessaro::testsupport::TestPki p;
  p.dir = dir.string();
  const std::string caKey = (dir / "ca.key").string(), caExt = (dir / "ca.ext").string();
  WriteFile(caExt,
            "[req]\ndistinguished_name=dn\n[dn]\n[v3]\nbasicConstraints=critical,CA:TRUE\n"
            "keyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n");
  OpenSsl({"genrsa", "-out", caKey, "2048"});
  OpenSsl({"req", "-x509", "-new", "-key", caKey, "-subj", "/C=BR/O=Tessaro Demo/CN=AC TESSARO DEMO", "-days", "365",
           "-out", (dir / "ca.pem").string(), "-extensions", "v3", "-config", caExt});
  fs::remove(caExt);
  // Both leaves carry the host names: the authority's TLS layer checks the
  // client's certificate against the peer's address, as the test PKI expects.
  const std::string leaf =
      "[v3]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment,nonRepudiation\n"
      "extendedKeyUsage=clientAuth,serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n";
  Issue(dir, "server", "/C=BR/CN=localhost", leaf);
  Issue(dir, "client", "/C=BR/O=ICP-Brasil/CN=TESSARO DEMO:" + cnpj, leaf);
  p.password = RandomHex(12);
  WriteFile(dir / "client.password", p.password);
  p.clientCnpj = cnpj;
  p.clientPfxModern = (dir / "client.pfx").string();
  OpenSsl({"pkcs12", "-export", "-inkey", (dir / "client.key").string(), "-in", (dir / "client.crt").string(),
           "-certfile", (dir / "ca.pem").string(), "-passout", "file:" + (dir / "client.password").string(), "-out",
           p.clientPfxModern});
  // The client's key lives on in the PFX only; the CA signs nothing more.
  fs::remove(dir / "client.key");
  fs::remove(caKey);
  p.caCertFile = (dir / "ca.pem").string();
  p.caCertPem = tessaro::testsupport::ReadFile(p.caCertFile);
  p.serverCertFile = (dir / "server.crt").string();
  p.serverKeyFile = (dir / "server.key").string();
  return p;
}

// ---- a fixed port ----------------------------------------------------------------

// The authority listens on an ephemeral port of 127.0.0.1; a fixed port is
// served by relaying its connections there byte for byte (TLS stays end to
// end, so the authority still sees the client's certificate).
std::atomic<bool> g_stopping{false};

class Relay : public Poco::Net::TCPServerConnection {
 public:
  Relay(const Poco::Net::StreamSocket& s, Poco::Net::SocketAddress target)
      : Poco::Net::TCPServerConnection(s), target_(std::move(target)) {}

  void run() override {
    Poco::Net::StreamSocket& client = socket();
    Poco::Net::StreamSocket server;
    try {
      server.connect(target_, Poco::Timespan(5, 0));
      char buf[16384];
      while (!g_stopping) {
        Poco::Net::Socket::SocketList readable{client, server}, writable, failed{client, server};
        if (Poco::Net::Socket::select(readable, writable, failed, Poco::Timespan(0, 500000)) == 0) continue;
        if (!failed.empty()) break;
        for (auto& from : readable) {
          Poco::Net::StreamSocket in(from);
          Poco::Net::StreamSocket out = from == client ? server : client;
          const int n = in.receiveBytes(buf, sizeof buf);
          if (n <= 0) return;
          for (int sent = 0; sent < n;) sent += out.sendBytes(buf + sent, n - sent);
        }
      }
    } catch (const Poco::Exception&) {
      // One connection ends; the relay goes on.
    }
  }

 private:
  Poco::Net::SocketAddress target_;
};

class RelayFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  explicit RelayFactory(Poco::Net::SocketAddress target) : target_(std::move(target)) {}
  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& s) override {
    return new Relay(s, target_);
  }

 private:
  Poco::Net::SocketAddress target_;
};

// ---- the command line ------------------------------------------------------------

const std::map<std::string, Scenario>& Scenarios() {
  static const std::map<std::string, Scenario> m = {
      {"authorize", Scenario::Authorize},     {"deny110", Scenario::Deny110},
      {"deny302", Scenario::Deny302},         {"late150", Scenario::Late150},
      {"authorize-then-drop", Scenario::AuthorizeThenDrop},
      {"lot-reject225", Scenario::LotReject225}, {"paused108", Scenario::Paused108},
      {"async103", Scenario::Async103},       {"http500", Scenario::Http500},
      {"drop", Scenario::DropConnection},     {"delay", Scenario::Delay},
      {"reject539", Scenario::Reject539}};
  return m;
}

int Usage() {
  std::cerr << "usage: tessaro_fake_sefaz FOLDER [PORT] [--cnpj DIGITS] [--scenario NAME]\n"
               "  PORT 0 or absent: an ephemeral port; CNPJ of the client certificate (default\n"
               "  11222333000181, the demo's branch 1); scenarios:";
  for (const auto& [name, s] : Scenarios()) std::cerr << " " << name;
  std::cerr << " (default authorize)\n";
  return 2;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string cnpj = "11222333000181", scenario = "authorize";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--cnpj" || a == "--scenario") && i + 1 < argc)
      (a == "--cnpj" ? cnpj : scenario) = argv[++i];
    else if (a.rfind("--", 0) == 0)
      return Usage();
    else
      positional.push_back(a);
  }
  if (positional.empty() || positional.size() > 2) return Usage();
  int port = 0;
  if (positional.size() == 2) {
    if (!AllDigits(positional[1]) || positional[1].size() > 5 || std::stoi(positional[1]) > 65535) return Usage();
    port = std::stoi(positional[1]);
  }
  if (!AllDigits(cnpj) || cnpj.size() != 14) {
    std::cerr << "tessaro_fake_sefaz: the CNPJ must have 14 digits\n";
    return 2;
  }
  auto sc = Scenarios().find(scenario);
  if (sc == Scenarios().end()) return Usage();

  // The stop signals are taken by sigwait below only: blocked before any
  // thread starts (every thread inherits the mask), and back to their
  // default action in case the caller started us with them ignored.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  ::umask(077);  // keys and the password are the user's alone

  const fs::path dir = fs::absolute(positional[0]);
  try {
    const tessaro::testsupport::TestPki pki = MakePki(dir, cnpj);
    FakeSefaz sefaz(pki, 2);
    sefaz.SetDefaultScenario(sc->second);
    std::unique_ptr<Poco::Net::TCPServer> relay;
    if (port != 0) {
      auto* params = new Poco::Net::TCPServerParams;
      params->setMaxThreads(16);
      relay = std::make_unique<Poco::Net::TCPServer>(
          new RelayFactory(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(sefaz.port()))),
          Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port))), params);
      relay->start();
    } else {
      port = sefaz.port();
    }
    const std::string baseUrl = "https://localhost:" + std::to_string(port) + "/ws/";
    WriteAtomically(dir / "port", std::to_string(port) + "\n");
    WriteAtomically(dir / "base_url", baseUrl + "\n");
    std::cout << "Fake SEFAZ (homologation, scenario " << scenario << ") at " << baseUrl << "\n"
              << "  CA " << pki.caCertFile << "; client certificate " << pki.clientPfxModern << " (CNPJ " << cnpj
              << ", password in " << (dir / "client.password").string() << ")" << std::endl;

    int sig = 0;
    sigwait(&stop, &sig);
    g_stopping = true;
    if (relay) relay->stop();
    std::error_code ec;
    fs::remove(dir / "base_url", ec);
    fs::remove(dir / "port", ec);
  } catch (const Poco::Exception& e) {
    std::cerr << "tessaro_fake_sefaz: " << e.displayText() << std::endl;
    std::error_code ec;
    fs::remove(dir / "base_url", ec);
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "tessaro_fake_sefaz: " << e.what() << std::endl;
    std::error_code ec;
    fs::remove(dir / "base_url", ec);
    return 1;
  }
  std::cout << "Fake SEFAZ stopped" << std::endl;
  return 0;
}
