// POST /boleto: the bank slips of an invoiced budget. The server does not
// compute slips: it hands the budget's open installments to the slip program
// through a request file, starts the program, waits for its answer file and
// turns the answer into JSON. Nothing is written to the database.
//
// The exchange lives in the folder "GeradorBoletos" beside the program, in
// three files named after one random name per request (hexadecimal): the
// request is written as "<name>.000" and renamed to "<name>.req" once
// complete, the program (started with the name as its only argument) writes
// "<name>.resp". All three are removed when the request ends, and the
// program, when it still runs then, is ended with everything it started.
#include "routes/boletos/boletos.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "db/firebird.h"
#include "host/ini.h"
#include "routes/boletos/programa.h"
#include "routes/common.h"
#include "routes/routes.h"
#include "util/arquivo.h"
#include "routes/sefaz/pasta_programa.h"
#include "routes/skeleton.h"
#include "settings/settings.h"
#include "util/ascii.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/texto.h"
#include "util/win1252.h"
#include "web/controller.h"
#include "web/session.h"

namespace tessaro::routes::boletos {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::mutex g_pausaMutex;
Pausa g_pausa;

void Pausar(Programa& programa, milliseconds tempo) {
  Pausa pausa;
  {
    std::lock_guard<std::mutex> l(g_pausaMutex);
    pausa = g_pausa;
  }
  if (pausa)
    pausa(programa, tempo);
  else
    programa.Espera(tempo);
}

struct Pedido {
  std::int64_t idOrca = 0;
  std::int64_t codFilial = 0;
};

struct Parcela {
  std::int64_t id = 0, filial = 0;
};

// A name no other request uses: 32 hexadecimal digits.
std::string NomeTroca() {
  static std::mutex m;
  static std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::lock_guard<std::mutex> l(m);
  std::string nome;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = rd();
    for (int j = 0; j < 8; ++j, v >>= 4) nome.push_back(hex[v & 0xF]);
  }
  return nome;
}

// The exchange files of one request, removed when it ends.
class Troca {
 public:
  Troca(const fs::path& pasta, const std::string& nome)
      : temporario_(pasta / (nome + ".000")), pedido_(pasta / (nome + ".req")), resposta_(pasta / (nome + ".resp")) {}
  ~Troca() { Remove(); }
  Troca(const Troca&) = delete;
  Troca& operator=(const Troca&) = delete;

  void Remove() const {
    std::error_code ec;
    for (const fs::path* p : {&temporario_, &pedido_, &resposta_}) fs::remove(*p, ec);
  }
  const fs::path& temporario() const { return temporario_; }
  const fs::path& pedido() const { return pedido_; }
  const fs::path& resposta() const { return resposta_; }

 private:
  fs::path temporario_, pedido_, resposta_;
};

// The request INI: one section per installment, in row order (Windows-1252, CRLF).
std::string TextoPedido(const std::vector<Parcela>& parcelas) {
  std::string t;
  for (std::size_t i = 0; i < parcelas.size(); ++i) {
    if (i) t += "\r\n";
    t += "[" + std::to_string(i + 1) + "]\r\nId=" + std::to_string(parcelas[i].id) +
         "\r\nFil=" + std::to_string(parcelas[i].filial) + "\r\n";
  }
  return util::Utf8ToWin1252(t);
}

void Grava(const fs::path& caminho, const std::string& bytes) {
  std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("Falha ao gravar o arquivo " + caminho.string());
}

std::string Le(const fs::path& caminho) {
  std::optional<std::string> bytes = util::LeArquivo(caminho.string());
  if (!bytes) throw std::runtime_error("Falha ao ler o arquivo " + caminho.string());
  return std::move(*bytes);
}

// "Sucesso": a non-zero integer or "true" (any case); false otherwise.
bool Verdadeiro(const std::string& valor) {
  if (auto n = util::ParseInteger(util::Trim(valor))) return *n != 0;
  return util::EqualsNoCase(util::Trim(valor), "true");
}

// The text keys of a slip, in the answer's order, with the answer file's key.
struct Chave {
  const char* resposta;
  const char* arquivo;
};
const Chave kTextosAntes[] = {
    {"NOME_BANCO", "NomeBanco"},
    {"COD_DV_BANCO", "LinhaBanco"},
    {"LINHA_DIGITAVEL", "LinhaDigitavel"},
    {"LOCAL_PAGAMENTO", "LocalDePagamento"},
    {"BENEFICIARIO_NOME", "BeneficiarioNome"},
    {"BENEFICIARIO_CNPJ_CPF", "BeneficiarioCnpjCpf"},
    {"BENEFICIARIO_ENDERECO1", "BeneficiarioEndereco1"},
    {"BENEFICIARIO_ENDERECO2", "BeneficiarioEndereco2"},
    {"DATA_DOCUMENTO", "DataDocumento"},
    {"NUMERO_DOC", "NumeroDoc"},
    {"ESPECIE_DOC", "EspecieDoc"},
    {"ACEITE", "Aceite"},
    {"DATA_PROCESSAMENTO", "DataProcessamento"},
    {"USO_DO_BANCO", "UsoDoBanco"},
    {"CARTEIRA", "Carteira"},
    {"ESPECIE", "Especie"},
    {"QUANTIDADE", "Quantidade"},
    {"VALOR", "Valor"},
    {"INSTR_ADIC1", "InstrAdic1"},
    {"INSTR_ADIC2", "InstrAdic2"},
    {"INSTR_ADIC3", "InstrAdic3"},
    {"INSTR_ADIC4", "InstrAdic4"},
    {"INSTR_ADIC5", "InstrAdic5"},
    {"INSTR_ADIC6", "InstrAdic6"},
    {"INSTR_ADIC7", "InstrAdic7"},
    {"INSTR_ADIC8", "InstrAdic8"},
    {"INSTR_ADIC9", "InstrAdic9"},
    {"INSTR_ADIC10", "InstrAdic10"},
    {"DATA_VENCIMENTO", "DataVencimento"},
    {"BENEFICIARIO_AGENCIA_CODIGO", "BeneficiarioAgenciaCodigo"},
    {"NOSSO_NUMERO", "NossoNumero"},
    {"VALOR_DOC", "ValorDoc"},
    {"VALOR_DESCONTO_ABATIMENTO", "ValorDescontoAbatimento"},
    {"VALOR_OUTRAS_DEDUCOES", "ValorOutrasDeducoes"},
    {"VALOR_JUROS_MORA_MULTA", "ValorJurosMoraMulta"},
    {"VALOR_OUTROS_ACRESC", "ValorOutrosAcresc"},
    {"VALOR_COBRADO", "ValorCobrado"},
    {"PAGADOR_NOME", "PagadorNome"},
    {"PAGADOR_ENDERECO1", "PagadorEndereco1"},
    {"PAGADOR_ENDERECO2", "PagadorEndereco2"},
    {"PAGADOR_TELEFONE", "PagadorTelefone"},
    {"PAGADOR_CNPJ_CPF", "PagadorCnpjCpf"},
};

// Reads the answer file section by section, from "1" to the first missing
// number. The guarantor ("SacadorAvalista...") of a section without one is
// the section before's.
class LeitorResposta {
 public:
  explicit LeitorResposta(host::IniFile ini) : ini_(std::move(ini)) {}

  // The slips, and in `lidas` the number of sections passed.
  json::Value Boletos(std::int64_t& lidas) {
    json::Value boletos = json::Value::Array();
    lidas = 0;
    for (int n = 1; n <= 999999; ++n) {
      const std::string secao = std::to_string(n);
      if (!ini_.SectionExists(secao)) break;
      ++lidas;
      try {
        boletos.Push(Boleto(secao));
      } catch (const std::exception& e) {
        log::Info("Erro ao ler a seção " + secao + " da resposta boleto: " + e.what());
      }
    }
    return boletos;
  }

 private:
  std::string Texto(const std::string& secao, const char* chave) const { return ini_.ReadString(secao, chave, ""); }

  json::Value Boleto(const std::string& secao) {
    sacadorNome_ = ini_.ReadString(secao, "SacadorAvalistaNome", sacadorNome_);
    sacadorDoc_ = ini_.ReadString(secao, "SacadorAvalistaCnpjCpf", sacadorDoc_);
    json::Value b = json::Value::Object();
    b.Add("ID", json::Value::Int(ini_.ReadInteger(secao, "Id", 0)));
    b.Add("FILIAL", json::Value::Int(ini_.ReadInteger(secao, "Fil", 0)));
    if (!Verdadeiro(Texto(secao, "Sucesso"))) {
      b.Add("ERRO", json::Value::Str(Texto(secao, "MsgErro")));
      return b;
    }
    b.Add("COD_BANCO", json::Value::Int(ini_.ReadInteger(secao, "CodBanco", 0)));
    for (const Chave& c : kTextosAntes) b.Add(c.resposta, json::Value::Str(Texto(secao, c.arquivo)));
    b.Add("SACADOR_AVALISTA_NOME", json::Value::Str(sacadorNome_));
    b.Add("SACADOR_AVALISTA_CNPJ_CPF", json::Value::Str(sacadorDoc_));
    b.Add("CODIGO_BARRAS", json::Value::Str(Texto(secao, "CodigoDeBarras")));
    std::string imagem;
    for (int i = 1; i <= 7; ++i) imagem += Texto(secao, ("ImgBarras" + std::to_string(i)).c_str());
    b.Add("IMG_BARRAS", json::Value::Str(imagem));
    return b;
  }

  host::IniFile ini_;
  std::string sacadorNome_, sacadorDoc_;
};

Pedido LePedido(web::Context&, const Corpo& corpo, Faltas& faltas) {
  log::Info("Inicia processo de Boleto" + json::Write(corpo.Json()));
  Pedido p;
  const auto id = corpo.OptInteiro("ID_ORCA");
  if (!id) faltas.Adiciona(ComoEnviado(" Campo não localizado :") + "ID_ORCA");
  const auto filial = corpo.OptInteiro("COD_FILIAL");
  if (!filial) faltas.Adiciona(ComoEnviado(" Campo não localizado :") + "COD_FILIAL");
  p.idOrca = id.value_or(0);
  p.codFilial = filial.value_or(0);
  return p;
}

Resposta Busca(web::Context& ctx, Pedido& pedido) {
  std::vector<Parcela> parcelas;
  {
    db::Query q(ctx.SessaoAtual().DM(),
                " Select * From TBLFLUXOCAIXA  Where ID_NUMNF = ( select orca_nota.notaf_id from orca_nota where "
                "orca_nota.orca_id = :idorca) AND STATUS_DOC = 1 ");
    q.Set("idorca", db::Param::Int(pedido.idOrca));
    q.Open();
    while (q.Next())
      parcelas.push_back({q.Field("ID_FLUXOCAIXA").AsInteger(), q.Field("FILIAL").AsInteger()});
  }
  if (parcelas.empty()) return {-4, ComoEnviado("Boletos não localizados :"), Envelope::Full, json::Value::Object()};
  log::Info("Processo Boleto ID fluxo localizado:" + std::to_string(parcelas.front().id) +
            "ID da Sessão:" + web::SessionTag(ctx.SessionId()));

  const fs::path base(PastaAcimaDoPrograma(ctx));
  const fs::path programa = base / "GeradorBoletos.exe";
  std::error_code ec;
  if (!fs::is_regular_file(programa, ec))
    return {-5, ComoEnviado("Executável não localizado no caminho :") + programa.string(), Envelope::Full,
            json::Value::Object()};

  const fs::path pasta = base / "GeradorBoletos";
  fs::create_directories(pasta);
  const std::string nome = NomeTroca();
  Troca troca(pasta, nome);
  troca.Remove();
  Grava(troca.temporario(), TextoPedido(parcelas));
  fs::rename(troca.temporario(), troca.pedido());

  Programa gerador(programa.string(), {nome});
  const Settings& s = ctx.Settings();
  const milliseconds pausa(std::max(1, s.pausaBoletoMs));
  const int pausas = std::max(1, (s.esperaBoletoMs + s.pausaBoletoMs - 1) / std::max(1, s.pausaBoletoMs));
  log::Info("Incia procura do arquivo de resposta :" + troca.resposta().string());
  bool achou = fs::exists(troca.resposta(), ec);
  for (int i = 0; !achou && i < pausas; ++i) {
    Pausar(gerador, pausa);
    achou = fs::exists(troca.resposta(), ec);
    // A program that has ended writes nothing more.
    if (!achou && gerador.Terminou()) {
      achou = fs::exists(troca.resposta(), ec);
      break;
    }
  }
  if (!achou) {
    gerador.Encerra();
    log::Info("Não acho arquivo de resposta boleto");
    log::Info("GeradorBoletos sem resposta, situação do processo: " + std::to_string(gerador.Status()));
    return {-6, ComoEnviado("Não localizada resposta do arquivo "), Envelope::Full, json::Value::Object()};
  }

  log::Info("Achou arquivo de resposta");
  // A moment for the program to finish and close the file.
  gerador.Espera(milliseconds(200));
  const std::string bytes = Le(troca.resposta());
  log::Info("Carregou arquivo de resposta");
  gerador.Encerra();
  troca.Remove();
  log::Info("Deletou arquivo de resposta");
  log::Info("Lendo arquivo do resposta boleto" + util::StreamParaTexto(bytes));

  LeitorResposta leitor(host::IniFile::Parse(bytes));
  std::int64_t lidas = 0;
  json::Value extras = json::Value::Object();
  extras.Add("boletos", leitor.Boletos(lidas));
  extras.Add("Count", json::Value::Int(lidas));
  return {1, "PROCESSO EXCUTADO", Envelope::Full, std::move(extras)};
}

void Registra(int codigo, const std::string& texto) {
  if (codigo == -5)
    log::Info("Erro processo de Boleto :" + texto);
  else if (codigo == 1 || codigo == -3)
    log::Info("Finalizando processo de Boleto :" + texto);
}

}  // namespace

void DefinePausa(Pausa pausa) {
  std::lock_guard<std::mutex> l(g_pausaMutex);
  g_pausa = std::move(pausa);
}

void SetBoleto(web::Context& ctx) {
  try {
    web::VerificaTransacao(ctx, db::Isolation::ReadCommitted, true);
  } catch (const std::exception& e) {
    Resposta r{-2, ComoEnviado("Erro post boleto: Erro :") + e.what(), Envelope::None, json::Value::Object()};
    log::Info("Finalizando processo de Boleto :" + Responde(ctx, r));
    return;
  }
  Postagem<Pedido> p;
  p.jsonInvalido = ComoEnviado("Erro Json orçamento não localizado na conexão !");
  p.leitura = {-3, ComoEnviado("Erro busca boleto:"), Envelope::Full};
  p.faltas = {-2, "", Envelope::EndsOnly};
  p.gravacao = {-3, ComoEnviado("Erro busca boleto:"), Envelope::Full};
  p.le = LePedido;
  p.grava = [](web::Context& c, Pedido& pedido, Faltas&) { return Busca(c, pedido); };
  p.registra = Registra;
  Post(ctx, p);
}

}  // namespace tessaro::routes::boletos

namespace tessaro::routes {

web::RouteTable RotasBoletos() {
  // The action rules its own transaction (read committed, rolled back on a
  // negative answer) and answers its own failures.
  return {
      {.method = "POST", .path = "/boleto", .action = "SetBoleto", .handler = boletos::SetBoleto,
       .tx = web::Tx::None, .body = true,
       .summary = "Bank slips of an invoiced budget's open installments, made by the slip program."},
  };
}

}  // namespace tessaro::routes
