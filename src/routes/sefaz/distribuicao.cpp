// A supplier's NF-e fetched by its access key from the national DF-e
// distribution, on behalf of one of the company's branches: the full
// authorised document is stored in TBL_XML (once per key) and answered; when
// the authority only holds its summary for the branch, the branch confirms
// the operation (event 210200), waits and asks again.
#include "routes/sefaz/distribuicao.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include "db/firebird.h"
#include "fiscal/sefaz_queries.h"
#include "routes/nfe/filial_nfe.h"
#include "routes/nfe/nfce.h"
#include "routes/sefaz/pasta_programa.h"
#include "routes/sefaz/sefaz.h"
#include "settings/settings.h"
#include "util/brformat.h"
#include "util/clock.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/texto.h"
#include "web/controller.h"

namespace tessaro::routes {

namespace {

using db::Param;
using fiscal::DistributedDocument;
using fiscal::DistributionResult;

// Plain-text answers returned before any call to the authority; the certificate one gets the full
// path appended.
const char* const kSemFilial = " REGISTRO NÃO LOCALIZADO NO BANCO DE DADOS";
const char* const kSemCertificado = " certificado não localizado no caminho : ";
const char* const kAguardar = "Aguardar 1 minuto e refazer operação !";

std::mutex g_esperaMutex;
EsperaManifestacao g_espera;

// The hook is copied under the lock and called outside it, so a long pause holds no lock; with no
// hook set the thread sleeps for the given time.
void Espera(std::chrono::milliseconds tempo) {
  EsperaManifestacao espera;
  {
    std::lock_guard<std::mutex> l(g_esperaMutex);
    espera = g_espera;
  }
  if (espera)
    espera(tempo);
  else
    std::this_thread::sleep_for(tempo);
}

// The summary fields of a document, for the log.
std::string TextoResumo(const DistributedDocument& d) {
  return "chDFe:" + d.chDFe + " CNPJCPF:" + d.CNPJCPF + " xNome:" + d.xNome + " IE:" + d.IE + " dhEmi:" + d.dhEmi +
         " vNF:" + d.vNF.Text(2) + " NSU:" + d.nsu + " schema:" + d.schema;
}

// Why the authority gave no usable answer: its reason, or the failure's text
// when no answer came.
std::string Motivo(int cStat, const std::string& xMotivo, const std::string& erro) {
  // For example, cStat 0 with erro "timeout" gives "timeout"; any answered cStat, such as 137,
  // gives xMotivo even when erro is set.
  return cStat == 0 && !erro.empty() ? erro : xMotivo;
}

// One search for one access key: Executa loads the branch and its certificate and asks the
// distribution, and each answer built by Responde replaces resposta_, so the last one built is
// what Executa returns.
class Busca {
 public:
  Busca(web::Context& ctx, db::Connection& dm, const std::string& chave) : ctx_(ctx), dm_(dm), chave_(chave) {}

  std::string Executa(const std::string& codFilial) {
    // A code that is not an integer after trimming gets the same answer as a code with no branch.
    const std::optional<std::int64_t> codigo = util::ParseInteger(util::Trim(codFilial));
    if (!codigo) return kSemFilial;
    db::Query q(dm_, " select * from tblcapfiliais  where tblcapfiliais.codigo = :cod_filial ");
    q.Set("cod_filial", Param::Int(*codigo));
    q.Open();
    if (!q.Next()) return kSemFilial;
    filial_ = LeFilialNfe(q);
    q.Close();

    // The certificate is a file name resolved in the folder above the program's own; an empty name
    // is refused before the file check.
    const std::string certificado = PastaAcimaDoPrograma(ctx_) + "/" + filial_.certificadoNroNfce;
    std::error_code ec;
    if (filial_.certificadoNroNfce.empty() || !std::filesystem::is_regular_file(certificado, ec))
      return kSemCertificado + certificado;

    fiscal::NfeConfig config =
        ConfiguracaoNfe(ctx_.Settings(), ctx_.Config().exeDir, filial_, certificado, filial_.certificadoPinNfce);
    // The IBGE code of the configured state, passed with every distribution request.
    cUF_ = util::CodigoIbgeUf(config.sefaz.uf);
    sefaz_ = std::make_unique<fiscal::SefazQueries>(std::move(config));

    log::Info("Antes de  buscar Distribuição ");
    DistributionResult r = Distribuicao();
    log::Info("Depois de  buscar Distribuição");
    log::Info("Retorno NFe:" + r.xMotivo + " cStat :" + std::to_string(r.cStat));
    // Any answer but 138 ends the search with -1 and nothing stored.
    if (r.cStat != 138) return Responde(-1, Motivo(r.cStat, r.xMotivo, r.error));

    log::Info("Antes do ContaRegistro");
    log::Info("Depois do ContaRegistro " + std::to_string(static_cast<long long>(r.documents.size()) - 1));
    // Documents without a key are skipped; full documents are answered and stored, summaries start
    // the confirmation, and other kinds are ignored. With no documents resposta_ stays empty and
    // "" is returned.
    for (const DistributedDocument& d : r.documents) {
      if (d.chDFe.empty()) continue;
      if (d.IsFullDocument()) {
        resposta_ = Completo(r.xMotivo, d, "Antes do  insert 2 Distribuição ", "Depois do insert 2 Distribuição");
      } else if (d.IsSummary()) {
        Manifesta(d);
      }
    }
    return resposta_;
  }

 private:
  DistributionResult Distribuicao() {
    // Asks by key on behalf of the branch's CNPJ; a failure text comes back in r.error and is only
    // logged here, while the callers judge cStat.
    DistributionResult r = sefaz_->DistributionByKey(cUF_, filial_.cnpj, chave_);
    if (!r.error.empty()) Erro(r.error);
    return r;
  }

  void Erro(const std::string& mensagem) {
    log::Info("Erro no processo de distribuição chave:" + chave_ + " Erro:" + mensagem);
  }

  // Builds, renders and keeps an answer object.
  std::string Responde(int codigo, const std::string& descricao, const std::string* xml = nullptr) {
    json::Value o = json::Value::Object();
    o.Add("CodStatus", json::Value::Int(codigo));
    o.Add("DescricaoStatus", json::Value::Str(descricao));
    if (xml) o.Add("XML", json::Value::Str(*xml));
    web::Render(ctx_, o);
    // The object is both rendered to the response and kept as text; a later Responde replaces
    // both.
    resposta_ = json::Write(o);
    return resposta_;
  }

  // A full document: answered, and stored unless the key is already stored.
  std::string Completo(const std::string& xMotivo, const DistributedDocument& d, const std::string& antes,
                       const std::string& depois) {
    // Answers before storing, so a failing insert throws after the answer was already rendered.
    std::string texto = Responde(1, xMotivo, &d.xml);
    log::Info(antes + TextoResumo(d));
    Grava(d);
    log::Info(depois);
    return texto;
  }

  // The existence check matches TIPO 0 or null, the value this insert writes, so a key stored here
  // is not stored again; the check's query closes at the end of its scope, before the insert runs.
  void Grava(const DistributedDocument& d) {
    {
      db::Query existe(dm_,
                       " select first 1 CHAVE_ACESSO from TBL_XML where CHAVE_ACESSO = :CHAVE_ACESSO "
                       "and coalesce(TIPO, 0) = 0 ");
      existe.Set("CHAVE_ACESSO", Param::Text(d.chDFe));
      existe.Open();
      if (existe.Next()) return;
    }
    // An empty NSU is stored as "0" in both NSU and CONTROLE_NSU, which share the :NSU parameter.
    const std::string nsu = d.nsu.empty() ? "0" : d.nsu;
    db::Query q(dm_, std::string("INSERT INTO TBL_XML ") + "(CHAVE_ACESSO, XML, NSU, CNPJ, " +
                         "NUM_NF, CNPJ_EMITENTE, RAZAO_EMITENTE, IE_EMITENTE, DATA_EMISSAO, VALOR, DATA_INCLUSAO, " +
                         "STATUS, MARCADO, TIPO, CONTROLE_NSU) " + "VALUES               " +
                         "(:CHAVE_ACESSO, :XML, :NSU, :CNPJ, " +
                         ":NUM_NF, :CNPJ_EMITENTE, :RAZAO_EMITENTE, :IE_EMITENTE, :DATA_EMISSAO, :VALOR, "
                         ":DATA_INCLUSAO, " +
                         ":STATUS, :MARCADO, :TIPO, :NSU) ");
    q.Set("CHAVE_ACESSO", Param::Text(d.chDFe));
    q.Set("XML", Param::Text(d.xml));
    q.Set("NSU", Param::Text(nsu));
    q.Set("CNPJ", Param::Text(filial_.cnpj));
    // Positions 26 to 34 of the 44-digit access key hold the NF number; a key shorter than 34
    // characters stores an empty text.
    q.Set("NUM_NF", Param::Text(d.chDFe.size() >= 34 ? d.chDFe.substr(25, 9) : std::string()));
    q.Set("CNPJ_EMITENTE", Param::Text(d.CNPJCPF));
    q.Set("RAZAO_EMITENTE", Param::Text(d.xNome));
    q.Set("IE_EMITENTE", Param::Text(d.IE));
    // The issue date as the issuer wrote it (its own wall-clock time).
    if (auto emissao = fiscal::ParseDateTimeTz(d.dhEmi))
      q.Set("DATA_EMISSAO", Param::OfTimestamp(emissao->local));
    else
      q.Set("DATA_EMISSAO", Param::Null());
    q.Set("VALOR", Param::Dec(d.vNF.Text(2)));
    q.Set("DATA_INCLUSAO", Param::OfTimestamp(util::LocalDateTime(util::Now())));
    q.Set("STATUS", Param::Int(0));
    q.Set("MARCADO", Param::Int(0));
    q.Set("TIPO", Param::Int(0));
    q.Execute();
  }

  // Only the summary is held: the branch confirms the operation, waits and
  // asks again.
  void Manifesta(const DistributedDocument& resumo) {
    log::Info("Inicia processo de ciência da NFe da resumida");
    // Sends the operation confirmation for the summary's key in the branch's name, stamped with
    // the current time and its offset.
    fiscal::EventResult ev = sefaz_->ConfirmOperation(resumo.chDFe, filial_.cnpj, fiscal::NowWithOffset());
    // No event return means no answer: -1 with the failure's text, or else with the authority's
    // cStat and reason.
    if (ev.events.empty()) {
      const std::string motivo = !ev.error.empty() ? ev.error : std::to_string(ev.cStat) + " " + ev.xMotivo;
      Erro(motivo);
      Responde(-1, motivo);
      return;
    }
    // Each event return is followed by the configured pause and a fresh distribution request; the
    // answers of a later return replace those of an earlier one.
    for (const fiscal::EventReturn& e : ev.events) {
      log::Info("Finaliza Evento de confirmação: " + std::to_string(e.cStat) + " " + e.xMotivo);
      Espera(std::chrono::milliseconds(ctx_.Settings().esperaManifestacaoMs));
      log::Info("Antes de  buscar Distribuição por chave ");
      DistributionResult r = Distribuicao();
      // A failed re-ask answers -1 and goes on with the next event return, if any.
      if (r.cStat != 138) {
        Responde(-1, Motivo(r.cStat, r.xMotivo, r.error));
        continue;
      }
      for (const DistributedDocument& d : r.documents) {
        if (d.chDFe.empty()) continue;
        // A full document now is answered and stored; any other document with a key answers -2,
        // asking the client to retry later.
        if (d.IsFullDocument())
          Completo(r.xMotivo, d, "Antes do  insert Distribuição ", "Antes do  depois Distribuição");
        else
          Responde(-2, kAguardar);
      }
    }
  }

  web::Context& ctx_;
  db::Connection& dm_;
  const std::string chave_;
  FilialNfe filial_;
  int cUF_ = 0;
  std::unique_ptr<fiscal::SefazQueries> sefaz_;
  std::string resposta_;
};

// Commits the session's transaction if one is open and only logs a failed commit, so a commit
// error never replaces an exception being rethrown.
void Confirma(db::Connection& dm) {
  try {
    if (dm.InTransaction()) dm.Commit();
  } catch (const std::exception& e) {
    log::Error(std::string("Falha ao confirmar a transação da distribuição: ") + e.what());
  }
}

}  // namespace

void DefineEsperaManifestacao(EsperaManifestacao espera) {
  std::lock_guard<std::mutex> l(g_esperaMutex);
  g_espera = std::move(espera);
}

std::string BuscaDistribuicaoChave(web::Context& ctx, const std::string& codFilial, const std::string& chave) {
  web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
  db::Connection& dm = ctx.SessaoAtual().DM();
  // One request at a time per key in this process: no second event and no
  // second row for a key that another request is fetching.
  nfce::ChaveEmUso emUso(chave.empty() ? std::string() : "DFe:" + chave);
  std::string resposta;
  try {
    // On any exception the work done so far, such as a stored TBL_XML row, is committed before the
    // exception is rethrown.
    resposta = Busca(ctx, dm, chave).Executa(codFilial);
  } catch (...) {
    Confirma(dm);
    throw;
  }
  Confirma(dm);
  return resposta;
}

void GetDistribuicaoNfeChave(web::Context& ctx) {
  try {
    web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
    const web::QueryParams& p = ctx.Params();
    const std::string resposta = BuscaDistribuicaoChave(ctx, p.codFilial, p.chaveNfe);
    // A plain text (no branch, no certificate) leaves the object empty.
    json::Value o = json::Value::Object();
    if (auto v = json::Parse(resposta); v && v->IsObject()) o = std::move(*v);
    web::EndsJson(ctx, o);
  } catch (const std::exception& e) {
    // The error answer carries the exception's text and the raw request body, and is logged as
    // well.
    const std::string texto =
        "Erro post gera conferência notas: Erro :" + std::string(e.what()) + " Json Solicitação:" + ctx.req.body;
    log::Info("DescricaoStatus " + texto);
    json::Value o = json::Value::Object();
    o.Add("CodStatus", json::Value::Int(-2));
    o.Add("DescricaoStatus", json::Value::Str(texto));
    web::Render(ctx, o);
  }
  // Runs after both the answer path and the error path: whatever the session's connection still
  // has open is committed.
  if (web::Session* s = ctx.ExistingSession(); s && s->HasConnection()) Confirma(s->DM());
}

}  // namespace tessaro::routes
