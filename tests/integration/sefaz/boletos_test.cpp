// Bank slips over real listeners and a real Firebird database, with a
// stand-in for the slip program: a shell script installed as
// GeradorBoletos.exe that reads the request INI and writes the answer, or
// ends without one, or hangs. Each answer of the route, the time-out, and no
// process or exchange file left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "integration/server_fixture.h"
#include "routes/boletos/boletos.h"
#include "routes/boletos/programa.h"
#include "routes/sefaz/pasta_programa.h"
#include "support/pki.h"
#include "web/json/json.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using json::Value;
using std::chrono::milliseconds;

const std::string kFFFD = "\xEF\xBF\xBD";

// The slip program's stand-in. Its scenario is the file "cenario" beside
// it; it records its arguments, its process id and the request it got.
const char* const kPrograma = R"SH(#!/bin/sh
aqui=$(cd "$(dirname "$0")" && pwd)
troca="$aqui/GeradorBoletos"
echo $$ > "$aqui/pid"
printf '%s\n' "$#" "$@" > "$aqui/args"
cp "$troca/$1.req" "$aqui/recebido.req"
case "$(cat "$aqui/cenario")" in
  eco)
    tr -d '\r' < "$troca/$1.req" |
      awk -F= '/^\[/ { print; print "Sucesso=1"; print "NomeBanco=BANCO ECO"; next } /=/ { print }' > "$troca/$1.tmp"
    mv "$troca/$1.tmp" "$troca/$1.resp" ;;
  fixa)
    cp "$aqui/resposta.ini" "$troca/$1.tmp"
    mv "$troca/$1.tmp" "$troca/$1.resp" ;;
  falha)
    exit 3 ;;
  trava)
    sleep 600 &
    echo $! > "$aqui/neto"
    echo pronto > "$aqui/sinal"
    wait ;;
esac
)SH";

void GravaArquivo(const std::string& caminho, const std::string& texto) {
  std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
  out << texto;
}

// Whether a process exists (a zombie does; it is gone once reaped).
bool Existe(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

class BoletosTest : public test::ServerTest {
 protected:
  static void SetUpTestSuite() {
    StartServer({});
    db::Connection c(Params());
    // Budget 7001 invoiced as note 8001: two open installments and a
    // settled one. Budget 7002: its only installment settled. Budget 7003:
    // never invoiced. Budget 7004 (note 8004) belongs to branch 2.
    const char* const linhas[] = {
        "INSERT INTO ORCA_NOTA (ORCA_ID, ORCA_FILIAL, NOTAF_ID, NOTAF_FILIAL) VALUES (7001, 1, 8001, 1)",
        "INSERT INTO ORCA_NOTA (ORCA_ID, ORCA_FILIAL, NOTAF_ID, NOTAF_FILIAL) VALUES (7002, 1, 8002, 1)",
        "INSERT INTO ORCA_NOTA (ORCA_ID, ORCA_FILIAL, NOTAF_ID, NOTAF_FILIAL) VALUES (7004, 2, 8004, 2)",
        "INSERT INTO TBLFLUXOCAIXA (ID_FLUXOCAIXA, FILIAL, ID_NUMNF, STATUS_DOC, PARCELA, VALOR) "
        "VALUES (9101, 1, 8001, 1, 1, 150)",
        "INSERT INTO TBLFLUXOCAIXA (ID_FLUXOCAIXA, FILIAL, ID_NUMNF, STATUS_DOC, PARCELA, VALOR) "
        "VALUES (9102, 1, 8001, 1, 2, 150)",
        "INSERT INTO TBLFLUXOCAIXA (ID_FLUXOCAIXA, FILIAL, ID_NUMNF, STATUS_DOC, PARCELA, VALOR) "
        "VALUES (9103, 1, 8001, 2, 3, 150)",
        "INSERT INTO TBLFLUXOCAIXA (ID_FLUXOCAIXA, FILIAL, ID_NUMNF, STATUS_DOC, PARCELA, VALOR) "
        "VALUES (9201, 1, 8002, 3, 1, 80)",
        "INSERT INTO TBLFLUXOCAIXA (ID_FLUXOCAIXA, FILIAL, ID_NUMNF, STATUS_DOC, PARCELA, VALOR) "
        "VALUES (9401, 2, 8004, 1, 1, 99.9)",
    };
    for (const char* sql : linhas) c.ExecuteImmediate(sql);
    c.Commit();
  }
  static void TearDownTestSuite() {
    routes::DefinePastaDoPrograma("");
    StopServer();
  }

  // The suite's folder above the program's own: <raiz>, with the
  // executable's folder <raiz>/bin.
  void SetUp() override {
    raiz_ = std::make_unique<test::TempDir>("tessaro-boletos");
    fs::create_directories(raiz_->File("bin"));
    routes::DefinePastaDoPrograma(raiz_->File("bin"));
  }
  void TearDown() override {
    routes::boletos::DefinePausa(nullptr);
    raiz_.reset();
  }

  void InstalaPrograma(const std::string& cenario) const {
    GravaArquivo(Arquivo("GeradorBoletos.exe"), kPrograma);
    fs::permissions(Arquivo("GeradorBoletos.exe"), fs::perms::owner_all);
    GravaArquivo(Arquivo("cenario"), cenario);
  }
  std::string Arquivo(const std::string& nome) const { return raiz_->File(nome); }
  pid_t Pid(const std::string& arquivo) const {
    return static_cast<pid_t>(std::stol(testsupport::ReadFile(Arquivo(arquivo))));
  }
  // Exchange files left behind.
  std::vector<std::string> Sobras() const {
    std::vector<std::string> s;
    if (fs::exists(Arquivo("GeradorBoletos")))
      for (const auto& e : fs::directory_iterator(Arquivo("GeradorBoletos"))) s.push_back(e.path().filename());
    return s;
  }

  static Value Boleto(const std::string& corpo) {
    test::HttpCall c;
    c.method = "POST";
    c.path = "/boleto";
    c.body = corpo;
    return test::Json(Main(c));
  }

  std::unique_ptr<test::TempDir> raiz_;
};

// The program gets the open installments in row order and its answer comes
// back slip by slip; it was started with one argument (the exchange name),
// reaped, and its exchange files are gone.
TEST_F(BoletosTest, RequestAndAnswerThroughTheProgram) {
  InstalaPrograma("eco");
  const Value r = Boleto(R"({"ID_ORCA":"7001","COD_FILIAL":1})");
  EXPECT_EQ(test::Keys(r),
            (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "boletos", "Count", "EndsAt"}));
  EXPECT_EQ(r["CodStatus"].AsInt64(), 1) << json::Write(r);
  EXPECT_EQ(r["DescricaoStatus"].AsString(), "PROCESSO EXCUTADO");
  EXPECT_EQ(r["Count"].AsInt64(), 2);
  ASSERT_EQ(r["boletos"].Size(), 2u);
  EXPECT_EQ(r["boletos"][0]["ID"].AsInt64(), 9101);
  EXPECT_EQ(r["boletos"][0]["FILIAL"].AsInt64(), 1);
  EXPECT_EQ(r["boletos"][0]["NOME_BANCO"].AsString(), "BANCO ECO");
  EXPECT_EQ(r["boletos"][1]["ID"].AsInt64(), 9102);

  EXPECT_EQ(testsupport::ReadFile(Arquivo("recebido.req")), "[1]\r\nId=9101\r\nFil=1\r\n\r\n[2]\r\nId=9102\r\nFil=1\r\n");
  const std::string args = testsupport::ReadFile(Arquivo("args"));
  ASSERT_EQ(args.size(), 2u + 33u) << args;
  EXPECT_EQ(args.substr(0, 2), "1\n");
  EXPECT_EQ(args.find_first_not_of("0123456789abcdef", 2), 34u);
  EXPECT_FALSE(Existe(Pid("pid")));
  EXPECT_TRUE(Sobras().empty());

  // Each request has its own exchange name.
  const Value outra = Boleto(R"({"ID_ORCA":7004,"COD_FILIAL":2})");
  EXPECT_EQ(outra["Count"].AsInt64(), 1);
  EXPECT_EQ(outra["boletos"][0]["FILIAL"].AsInt64(), 2);
  EXPECT_NE(testsupport::ReadFile(Arquivo("args")), args);
}

// Every key of the answer file: sections read up to the first missing
// number, a failed slip with its message only, the guarantor repeated from
// the section before, the barcode image joined, Windows-1252 text.
TEST_F(BoletosTest, AnswerFileMapping) {
  std::string secao1 = "[1]\r\nId=9101\r\nFil=1\r\nSucesso=1\r\nCodBanco=341\r\n";
  const char* const textos[][2] = {
      {"NomeBanco", "NOME_BANCO"},
      {"LinhaBanco", "COD_DV_BANCO"},
      {"LinhaDigitavel", "LINHA_DIGITAVEL"},
      {"LocalDePagamento", "LOCAL_PAGAMENTO"},
      {"BeneficiarioNome", "BENEFICIARIO_NOME"},
      {"BeneficiarioCnpjCpf", "BENEFICIARIO_CNPJ_CPF"},
      {"BeneficiarioEndereco1", "BENEFICIARIO_ENDERECO1"},
      {"BeneficiarioEndereco2", "BENEFICIARIO_ENDERECO2"},
      {"DataDocumento", "DATA_DOCUMENTO"},
      {"NumeroDoc", "NUMERO_DOC"},
      {"EspecieDoc", "ESPECIE_DOC"},
      {"Aceite", "ACEITE"},
      {"DataProcessamento", "DATA_PROCESSAMENTO"},
      {"UsoDoBanco", "USO_DO_BANCO"},
      {"Carteira", "CARTEIRA"},
      {"Especie", "ESPECIE"},
      {"Quantidade", "QUANTIDADE"},
      {"Valor", "VALOR"},
      {"InstrAdic1", "INSTR_ADIC1"},
      {"InstrAdic2", "INSTR_ADIC2"},
      {"InstrAdic3", "INSTR_ADIC3"},
      {"InstrAdic4", "INSTR_ADIC4"},
      {"InstrAdic5", "INSTR_ADIC5"},
      {"InstrAdic6", "INSTR_ADIC6"},
      {"InstrAdic7", "INSTR_ADIC7"},
      {"InstrAdic8", "INSTR_ADIC8"},
      {"InstrAdic9", "INSTR_ADIC9"},
      {"InstrAdic10", "INSTR_ADIC10"},
      {"DataVencimento", "DATA_VENCIMENTO"},
      {"BeneficiarioAgenciaCodigo", "BENEFICIARIO_AGENCIA_CODIGO"},
      {"NossoNumero", "NOSSO_NUMERO"},
      {"ValorDoc", "VALOR_DOC"},
      {"ValorDescontoAbatimento", "VALOR_DESCONTO_ABATIMENTO"},
      {"ValorOutrasDeducoes", "VALOR_OUTRAS_DEDUCOES"},
      {"ValorJurosMoraMulta", "VALOR_JUROS_MORA_MULTA"},
      {"ValorOutrosAcresc", "VALOR_OUTROS_ACRESC"},
      {"ValorCobrado", "VALOR_COBRADO"},
      {"PagadorNome", "PAGADOR_NOME"},
      {"PagadorEndereco1", "PAGADOR_ENDERECO1"},
      {"PagadorEndereco2", "PAGADOR_ENDERECO2"},
      {"PagadorTelefone", "PAGADOR_TELEFONE"},
      {"PagadorCnpjCpf", "PAGADOR_CNPJ_CPF"},
  };
  for (const auto& t : textos) secao1 += std::string(t[0]) + "=v-" + t[0] + "\r\n";
  secao1 += "SacadorAvalistaNome=AVALISTA UM\r\nSacadorAvalistaCnpjCpf=11122233344\r\nCodigoDeBarras=34191000\r\n";
  for (int i = 1; i <= 7; ++i) secao1 += "ImgBarras" + std::to_string(i) + "=" + std::to_string(i) + "=x\r\n";
  GravaArquivo(Arquivo("resposta.ini"),
               secao1 +
                   "\r\n[2]\r\nId=9102\r\nFil=1\r\nSucesso=True\r\nPagadorNome=JO\xC3O DA CONCEI\xC7\xC3O\r\n"
                   "\r\n[3]\r\nId=9103\r\nFil=1\r\nSucesso=0\r\nMsgErro=Carteira n\xE3o configurada\r\n"
                   "SacadorAvalistaNome=AVALISTA TR\xCAS\r\n"
                   "\r\n[4]\r\nId=9104\r\nFil=1\r\nSucesso=1\r\n"
                   "\r\n[6]\r\nId=9106\r\nFil=1\r\nSucesso=1\r\n");
  InstalaPrograma("fixa");

  const Value r = Boleto(R"({"ID_ORCA":7001,"COD_FILIAL":"1"})");
  ASSERT_EQ(r["CodStatus"].AsInt64(), 1) << json::Write(r);
  EXPECT_EQ(r["Count"].AsInt64(), 4);
  ASSERT_EQ(r["boletos"].Size(), 4u);

  const Value& b1 = r["boletos"][0];
  std::vector<std::string> chaves = {"ID", "FILIAL", "COD_BANCO"};
  for (const auto& t : textos) chaves.push_back(t[1]);
  chaves.insert(chaves.end(), {"SACADOR_AVALISTA_NOME", "SACADOR_AVALISTA_CNPJ_CPF", "CODIGO_BARRAS", "IMG_BARRAS"});
  EXPECT_EQ(test::Keys(b1), chaves);
  EXPECT_EQ(b1["ID"].AsInt64(), 9101);
  EXPECT_EQ(b1["COD_BANCO"].AsInt64(), 341);
  for (const auto& t : textos) EXPECT_EQ(b1[t[1]].AsString(), std::string("v-") + t[0]);
  EXPECT_EQ(b1["SACADOR_AVALISTA_NOME"].AsString(), "AVALISTA UM");
  EXPECT_EQ(b1["CODIGO_BARRAS"].AsString(), "34191000");
  EXPECT_EQ(b1["IMG_BARRAS"].AsString(), "1=x2=x3=x4=x5=x6=x7=x");

  const Value& b2 = r["boletos"][1];
  EXPECT_EQ(b2["PAGADOR_NOME"].AsString(), "JOÃO DA CONCEIÇÃO");
  EXPECT_EQ(b2["SACADOR_AVALISTA_NOME"].AsString(), "AVALISTA UM");
  EXPECT_EQ(b2["SACADOR_AVALISTA_CNPJ_CPF"].AsString(), "11122233344");
  EXPECT_EQ(b2["NOME_BANCO"].AsString(), "");
  EXPECT_EQ(b2["COD_BANCO"].AsInt64(), 0);

  const Value& b3 = r["boletos"][2];
  EXPECT_EQ(test::Keys(b3), (std::vector<std::string>{"ID", "FILIAL", "ERRO"}));
  EXPECT_EQ(b3["ERRO"].AsString(), "Carteira não configurada");
  // The failed section's guarantor still carries on to the next one.
  EXPECT_EQ(r["boletos"][3]["SACADOR_AVALISTA_NOME"].AsString(), "AVALISTA TRÊS");
  EXPECT_TRUE(Sobras().empty());
}

// The program missing: -5 with its path, nothing written.
TEST_F(BoletosTest, ProgramMissing) {
  const Value r = Boleto(R"({"ID_ORCA":7001,"COD_FILIAL":1})");
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"}));
  EXPECT_EQ(r["CodStatus"].AsInt64(), -5);
  EXPECT_EQ(r["DescricaoStatus"].AsString(),
            "Execut" + kFFFD + "vel n" + kFFFD + "o localizado no caminho :" + Arquivo("GeradorBoletos.exe"));
  EXPECT_FALSE(fs::exists(Arquivo("GeradorBoletos")));
}

// The program ends without an answer: -6 at once, reaped, no file left.
TEST_F(BoletosTest, ProgramEndsWithoutAnswer) {
  InstalaPrograma("falha");
  const Value r = Boleto(R"({"ID_ORCA":7001,"COD_FILIAL":1})");
  EXPECT_EQ(test::Keys(r), (std::vector<std::string>{"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"}));
  EXPECT_EQ(r["CodStatus"].AsInt64(), -6);
  EXPECT_EQ(r["DescricaoStatus"].AsString(), "N" + kFFFD + "o localizada resposta do arquivo ");
  EXPECT_FALSE(Existe(Pid("pid")));
  EXPECT_TRUE(Sobras().empty());
}

// A program that never answers: the server looks ESPERA_BOLETO_MS /
// PAUSA_BOLETO_MS times (60 pauses of 500 ms), answers -6 and ends the
// program with what it started.
TEST_F(BoletosTest, ProgramThatHangsIsEndedAfterTheWait) {
  InstalaPrograma("trava");
  ASSERT_EQ(::mkfifo(Arquivo("sinal").c_str(), 0600), 0);
  std::mutex m;
  std::vector<milliseconds> pausas;
  int neto = -1;  // readable once the program's child has ended
  routes::boletos::DefinePausa([&](routes::boletos::Programa& programa, milliseconds pausa) {
    std::lock_guard<std::mutex> l(m);
    if (pausas.empty()) {
      // The first pause lasts until the program has started its child.
      const int fd = ::open(Arquivo("sinal").c_str(), O_RDONLY | O_NONBLOCK);
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 20000);
      ::close(fd);
      EXPECT_FALSE(programa.Terminou());
      neto = static_cast<int>(::syscall(SYS_pidfd_open, Pid("neto"), 0));
    }
    pausas.push_back(pausa);
  });
  const Value r = Boleto(R"({"ID_ORCA":7001,"COD_FILIAL":1})");
  EXPECT_EQ(r["CodStatus"].AsInt64(), -6) << json::Write(r);
  EXPECT_EQ(pausas, std::vector<milliseconds>(60, milliseconds(500)));
  EXPECT_FALSE(Existe(Pid("pid")));
  ASSERT_GE(neto, 0);
  pollfd fim{neto, POLLIN, 0};
  EXPECT_EQ(::poll(&fim, 1, 20000), 1);
  ::close(neto);
  EXPECT_TRUE(Sobras().empty());
}

// The refusals before the program is started.
TEST_F(BoletosTest, Refusals) {
  InstalaPrograma("eco");
  const std::string campo = " Campo n" + kFFFD + "o localizado :";
  struct Caso {
    const char* corpo;
    int codigo;
    std::string texto;
    std::vector<std::string> chaves;
  };
  const std::vector<std::string> fecha = {"CodStatus", "DescricaoStatus", "EndsAt"};
  const std::vector<std::string> ambos = {"StartsAt", "CodStatus", "DescricaoStatus", "EndsAt"};
  const Caso casos[] = {
      {"nada", -1, "Erro Json or" + kFFFD + "amento n" + kFFFD + "o localizado na conex" + kFFFD + "o !", fecha},
      {"[1]", -1, "Erro Json or" + kFFFD + "amento n" + kFFFD + "o localizado na conex" + kFFFD + "o !", fecha},
      {"{}", -2, campo + "ID_ORCA" + campo + "COD_FILIAL", fecha},
      {R"({"ID_ORCA":7001})", -2, campo + "COD_FILIAL", fecha},
      {R"({"ID_ORCA":"7x","COD_FILIAL":1})", -3, "Erro busca boleto:'7x' is not a valid integer value (ID_ORCA)", ambos},
      {R"({"ID_ORCA":7002,"COD_FILIAL":1})", -4, "Boletos n" + kFFFD + "o localizados :", ambos},
      {R"({"ID_ORCA":7003,"COD_FILIAL":1})", -4, "Boletos n" + kFFFD + "o localizados :", ambos},
  };
  for (const Caso& c : casos) {
    const Value r = Boleto(c.corpo);
    EXPECT_EQ(r["CodStatus"].AsInt64(), c.codigo) << c.corpo;
    EXPECT_EQ(r["DescricaoStatus"].AsString(), c.texto) << c.corpo;
    EXPECT_EQ(test::Keys(r), c.chaves) << c.corpo;
  }
  EXPECT_FALSE(fs::exists(Arquivo("pid")));
}

}  // namespace
}  // namespace tessaro
