/*
 * Turns a TBLCAPFILIAIS row into a FilialNfe and builds the NF-e layer's configuration from it.
 * LeFilialNfe reads and trims the columns and turns stored Windows paths into "/" paths.
 * PastaSchemasNfe then picks the schema folder, and ConfiguracaoNfe combines the branch, the given
 * certificate and the server Settings.
 */
#include "routes/nfe/filial_nfe.h"

#include <chrono>
#include <filesystem>

#include "db/firebird.h"
#include "settings/settings.h"
#include "util/ascii.h"
#include "util/texto.h"

namespace tessaro::routes {

namespace {

// The column's text, or "" when the row has no such column or it is NULL.
std::string Coluna(const db::Query& row, const char* nome) {
  if (!row.HasField(nome)) return {};
  const db::Field& f = row.Field(nome);
  return f.IsNull() ? std::string() : f.AsString();
}

// Strips every trailing slash but keeps a lone root: "C:/nfe//" becomes "C:/nfe", while "/" stays
// "/".
std::string SemBarraFinal(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool TemPacote(const std::string& pasta) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable folder into false instead of an
  // exception.
  return !pasta.empty() && std::filesystem::is_regular_file(std::filesystem::path(pasta) / "nfe_v4.00.xsd", ec);
}

}  // namespace

std::string CaminhoDoBanco(std::string caminho) {
  for (char& c : caminho)
    if (c == '\\') c = '/';
  return caminho;
}

std::string FilialNfe::PastaXml() const { return SemBarraFinal(pasta) + "/integrador/xml"; }
std::string FilialNfe::PastaRelay() const { return SemBarraFinal(pasta) + "/integrador"; }
// Trimming lets " 1 " count as production. An empty value or any other value gives 2.
int FilialNfe::Ambiente() const { return util::Trim(ambiente) == "1" ? 1 : 2; }

FilialNfe LeFilialNfe(const db::Query& row) {
  FilialNfe f;
  const std::string codigo = util::Trim(Coluna(row, "CODIGO"));
  // Field is read only when the trimmed text is non-empty, so a missing or NULL CODIGO gives 0.
  f.codigo = codigo.empty() ? 0 : row.Field("CODIGO").AsInteger();
  f.cnpj = util::DigitosDocumento(util::Trim(Coluna(row, "CNPJ")));
  f.uf = util::Trim(Coluna(row, "UF"));
  f.codMun = util::Trim(Coluna(row, "COD_MUN"));
  f.ambiente = util::Trim(Coluna(row, "NFE_MONITOR_AMBIENTE"));
  f.pasta = CaminhoDoBanco(util::Trim(Coluna(row, "NFE_MONITOR_PASTA")));
  f.pastaMensal = util::Trim(Coluna(row, "NFE_MONITOR_PASTA_MENSAL"));
  f.tcpIp = util::Trim(Coluna(row, "NFE_MONITOR_TCP_IP"));
  f.porta = util::Trim(Coluna(row, "NFE_MONITOR_PORTA"));
  f.host = util::Trim(Coluna(row, "NFE_MONITOR_PATH"));
  f.crt = util::Trim(Coluna(row, "CRT"));
  f.certificadoNro = CaminhoDoBanco(util::Trim(Coluna(row, "CERTIFICADO_NRO")));
  // The PINs are not trimmed, so any spaces in a password are kept.
  f.certificadoPin = Coluna(row, "CERTIFICADO_PIN");
  f.certificadoNroNfce = CaminhoDoBanco(util::Trim(Coluna(row, "CERTIFICADO_NRO_NFCE")));
  f.certificadoPinNfce = Coluna(row, "CERTIFICADO_PIN_NFCE");
  return f;
}

std::string PastaSchemasNfe(const FilialNfe& f, const std::string& exeDir) {
  if (!f.pasta.empty()) {
    const std::string propria = SemBarraFinal(f.pasta) + "/Schemas";
    if (TemPacote(propria)) return propria;
  }
  // The fallback folder is returned without checking that it holds the package.
  return SemBarraFinal(exeDir) + "/schemas/nfe/PL_010_V1.30";
}

fiscal::NfeConfig ConfiguracaoNfe(const Settings& s, const std::string& exeDir, const FilialNfe& f,
                                  const std::string& pfxPath, const std::string& pfxSenha) {
  fiscal::NfeConfig c;
  c.pfxPath = pfxPath;
  c.pfxPassword = pfxSenha;
  c.schemaFolder = PastaSchemasNfe(f, exeDir);
  // With no pasta, xmlFolder stays empty rather than becoming "/integrador/xml".
  c.xmlFolder = f.pasta.empty() ? std::string() : f.PastaXml();
  c.monthlyFolders = true;
  c.saveExchanges = true;
  c.saveDocuments = true;
  c.sefaz.uf = util::ToUpper(f.uf);
  c.sefaz.ambiente = f.Ambiente();
  c.sefaz.endpointsFile = SemBarraFinal(exeDir) + "/schemas/sefaz_endpoints.txt";
  c.sefaz.endpointOverride = s.urlSefaz;
  c.sefaz.caBundle = s.caSefaz;
  // Settings keep both time-outs in milliseconds.
  c.sefaz.connectTimeout = std::chrono::milliseconds(s.tempoConexaoSefazMs);
  c.sefaz.readTimeout = std::chrono::milliseconds(s.tempoRespostaSefazMs);
  return c;
}

}  // namespace tessaro::routes
