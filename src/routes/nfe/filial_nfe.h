#pragma once
// The issuing branch's NF-e settings (TBLCAPFILIAIS) and the NF-e layer's
// configuration built from them: state, environment, folders, certificate,
// and the server's own [NFE] settings (authority address, trusted CAs,
// time-outs). Shared by the emission and the tax-authority queries.
#include <cstdint>
#include <string>

#include "fiscal/nfe_service.h"

namespace tessaro {
struct Settings;
}
namespace tessaro::db {
class Query;
}

namespace tessaro::routes {

// A path read from the database, written on Windows: "\" is read as "/".
std::string CaminhoDoBanco(std::string caminho);

struct FilialNfe {
  std::int64_t codigo = 0;
  std::string cnpj;         // digits only (empty when the column holds other characters)
  std::string uf;
  std::string codMun;       // IBGE code of the branch's municipality
  std::string ambiente;     // nfe_monitor_ambiente: "1" production, "2" homologation
  std::string pasta;        // NFE_MONITOR_PASTA (the root of the NF-e folders), "\" read as "/"
  std::string pastaMensal;  // NFE_MONITOR_PASTA_MENSAL ("1": monthly sub-folders)
  std::string tcpIp;        // NFE_MONITOR_TCP_IP ("1": the monitor is reached over TCP)
  std::string porta;        // NFE_MONITOR_PORTA
  std::string host;         // NFE_MONITOR_PATH (the monitor's address)
  std::string crt;          // CRT (tax regime)
  std::string certificadoNro, certificadoPin;          // PFX path ("\" read as "/") and its password
  std::string certificadoNroNfce, certificadoPinNfce;  // PFX file name and password (download by key)

  std::string PastaXml() const;    // <pasta>/integrador/xml
  std::string PastaRelay() const;  // <pasta>/integrador
  int Ambiente() const;            // 1 production, 2 homologation (anything but "1")
};

// The columns of a `select * from tblcapfiliais` row (absent columns stay empty).
FilialNfe LeFilialNfe(const db::Query& row);

// <pasta>/Schemas when it holds the official package, else the package shipped
// beside the executable.
std::string PastaSchemasNfe(const FilialNfe& f, const std::string& exeDir);

// The NF-e layer's settings for the branch, signing and connecting with the
// given certificate.
fiscal::NfeConfig ConfiguracaoNfe(const Settings& s, const std::string& exeDir, const FilialNfe& f,
                                  const std::string& pfxPath, const std::string& pfxSenha);

}  // namespace tessaro::routes
