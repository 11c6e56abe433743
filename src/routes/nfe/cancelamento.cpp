// POST /nfce/cancela: a point-of-sale terminal hands over the processed
// cancellation event of an NFC-e it registered, and the sale is undone: the
// sold quantities go back to stock, MANUT_CUPOM marks the sale cancelled and
// the event's XML is stored beside the document's, in the request's write
// unit.
//
// The stock is returned once: the event's own key must be the body's key, a
// sale already cancelled is refused, and the key is held from the check
// until the commit. The event's signature and protocol are not verified.
#include <optional>
#include <vector>

#include "fiscal/nfe_reader.h"
#include "routes/common.h"
#include "routes/nfe/nfce.h"
#include "routes/skeleton.h"
#include "util/clock.h"
#include "util/log.h"
#include "web/controller.h"

namespace tessaro::routes::nfce {

namespace {

using db::Param;
using web::Context;

struct DadosCancelamento {
  std::string xml;
  std::optional<fiscal::NfeEvent> evento;  // the first event of the XML
  std::string erroXml;                     // why the XML could not be read
  ChaveEmUso chave;
};

DadosCancelamento Le(Context& ctx, const Corpo& c, Faltas& faltas) {
  auto falta = [&](const char* key) { faltas.Adiciona(ComoEnviado(" Campo não localizado :") + key); };
  const std::optional<std::string> chaveCorpo = c.OptTexto("CHAVE_NFCE");
  if (!chaveCorpo) falta("CHAVE_NFCE");
  const std::optional<std::string> xml = c.OptTexto("XML_EVENTO_CANCELAMENTO");
  if (!xml) falta("XML_EVENTO_CANCELAMENTO");

  DadosCancelamento d;
  if (xml) {
    d.xml = *xml;
    try {
      d.evento = fiscal::ReadEvents(*xml).front();
    } catch (const std::exception& e) {
      d.erroXml = e.what();
    }
  }
  // What is cancelled is the sale of the event's key, which must be the
  // body's; without a readable event the body's key is checked.
  const std::string chave = d.evento ? d.evento->info.chNFe : chaveCorpo.value_or("");
  d.chave = ChaveEmUso(chave);
  if (d.evento && chaveCorpo && *chaveCorpo != chave)
    faltas.Adiciona(" CHAVE_NFCE " + *chaveCorpo + " difere da chave do evento de cancelamento :" + chave);
  db::Query q(ctx.SessaoAtual().DM(),
              "SELECT SRQNFCE.tipo_cancelamento,  SRQNFCE.protoc_nfce_canc FROM srqnfce  WHERE SRQNFCE.chave_nfce = "
              ":CHAVE");
  q.Set("CHAVE", Param::Text(chave));
  q.Open();
  if (!q.Next())
    faltas.Adiciona(ComoEnviado("NFCE não localizada no banco de dados para efetuar cancelamento :") + chave);
  else if (q.Field("TIPO_CANCELAMENTO").AsInteger() > 0)
    faltas.Adiciona(ComoEnviado("NFCE já cancelada no sistema :") + chave);
  if (!faltas.Vazio()) log::Error("Erro :" + faltas.Texto());
  return d;
}

// One sale line of the point-of-sale sale.
struct Linha {
  Param quantidade;
  std::int64_t idDadosPro = 0, filial = 0;
};

// `CancelaNFCe`: the sale lines of the event's key back to stock, MANUT_CUPOM
// and the event's XML row.
Resposta CancelaNFCe(db::Connection& dm, const fiscal::NfeEvent& evento, const std::string& xml) {
  const std::string& chave = evento.info.chNFe;
  const util::DateTime momento = evento.info.dhEvento.local;
  const fiscal::EventReturn ret = evento.ret.value_or(fiscal::EventReturn{});

  std::vector<Linha> linhas;
  std::int64_t filialVenda = 0, digito = 0;
  Param checkout, nota, data;  // of the last line
  {
    db::Query q(dm,
                " select * from srqnf  where srqnf.cod_filial = ( select srqnfce.cod_filial  from srqnfce where "
                "srqnfce.chave_nfce = :chave) and  srqnf.digito = ( select srqnfce.id_nfce from srqnfce where "
                "srqnfce.chave_nfce = :chave)");
    q.Set("chave", Param::Text(chave));
    q.Open();
    while (q.Next()) {
      if (linhas.empty()) {
        filialVenda = q.Field("COD_FILIAL").AsInteger();
        digito = q.Field("DIGITO").AsInteger();
        if (filialVenda == 0) break;
      }
      const db::Field& qtd = q.Field("QTD_PRO_NF");
      linhas.push_back({qtd.IsNull() ? Param::Int(0) : Param::Dec(qtd.AsDecimalText()),
                        q.Field("FK_ID_DADOSPRO").AsInteger(), q.Field("FK_COD_FILIAL").AsInteger()});
      checkout = Param::Int(q.Field("CHECK_NF").AsInteger());
      nota = Param::Int(q.Field("NUM_NF").AsInteger());
      const db::Field& dataNf = q.Field("DATA_NF");
      data = dataNf.IsNull() ? Param::Null() : Param::OfDate(dataNf.AsDate());
    }
  }
  if (linhas.empty() || filialVenda == 0)
    return {-1, "Erro post cancela NFCe:   ", Envelope::EndsOnly, json::Value::Object()};

  {
    // Every line goes back, whatever its own cancellation marks say.
    db::Query estoque(dm, AjusteEstoque('+'));
    for (const Linha& l : linhas) {
      estoque.Set("QTD", l.quantidade);
      estoque.Set("ID_DADOSPRO", Param::Int(l.idDadosPro));
      estoque.Set("COD_FILIAL", Param::Int(l.filial));
      estoque.Set("DATA_INVENTARIO", Param::OfTimestamp(momento));
      estoque.Execute();
    }
  }

  const util::DateTime agora = util::LocalDateTime(util::Now());
  Procedimento(dm, "MANUT_CUPOM")
      .Executa({
          {"PCHECKOUT", checkout},
          {"NRO_NOTA", nota},
          {"DATA", data},
          {"pData_Atual", Param::OfDate(agora.date)},
          {"pHora_Atual", Param::Text(Hora(agora.time))},
          {"pTipoOp", Param::Text("S")},
          {"pNomeOp", Param::Text("API")},
          {"pDescricao", Param::Text("Documento \"Cancelado\" na API")},
          {"FILIAL", Param::Int(filialVenda)},
          {"DIGITO", Param::Int(digito)},
          {"TIPO_CANC_VOLTA", Param::Int(0)},
          {"PROTOCOLO", Param::Text(ret.nProt)},
      });

  // The event's Id is "ID" + the event type (6) + the key (44) + the
  // sequence (2): the key and the sequence tell the event's row apart.
  const std::string& id = evento.info.Id;
  db::Query x(dm,
              " INSERT INTO TBL_XML_NFCE (CHAVE_ACESSO , CHAVE_ACESSO2, XML, DHEVENTO_NFCE, NRO_PROTOCOLO, CSTAT_NFCE, "
              "XMOTIVO_NFCE, TIPO_XML, NUM_NF, SERIE)  VALUES (:CHAVE_ACESSO, :CHAVE_ACESSO2, :XML, :DHEVENTO_NFCE, "
              ":NRO_PROTOCOLO, :CSTAT_NFCE, :XMOTIVO_NFCE, :TIPO_XML, :NUM_NF, :SERIE) ");
  x.Set("CHAVE_ACESSO", Param::Text(chave));
  x.Set("CHAVE_ACESSO2", Param::Text(id.size() > 8 ? id.substr(8, 46) : ""));
  x.Set("XML", Param::Text(xml));
  x.Set("DHEVENTO_NFCE", Param::OfTimestamp(momento));
  x.Set("NRO_PROTOCOLO", Param::Text(ret.nProt));
  x.Set("CSTAT_NFCE", Param::Int(ret.cStat));
  x.Set("XMOTIVO_NFCE", Param::Text(ret.xMotivo));
  x.Set("TIPO_XML", Param::Int(0));
  x.Set("NUM_NF", nota);
  x.Set("SERIE", checkout);
  x.Execute();
  return {1, "Processo de cancelamento da NFCe efetuado com sucesso", Envelope::EndsOnly, json::Value::Object()};
}

}  // namespace

void SetCancelaNFCe(Context& ctx) {
  PostNfce<DadosCancelamento>(ctx, "Erro post CANCELA NFCe Erro :", Le, [](Context& c, DadosCancelamento& d) {
    if (!d.evento) throw fiscal::XmlError(d.erroXml);
    return CancelaNFCe(c.SessaoAtual().DM(), *d.evento, d.xml);
  });
}

}  // namespace tessaro::routes::nfce
