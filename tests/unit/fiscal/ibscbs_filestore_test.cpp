/*
 * Checks CalculaIBSCBS against a table of classification groups, dates and item figures. It also
 * checks CalculaIBSCBSItem, which gets the group through a callback and falls back to the
 * ungrouped result when that callback throws. The remaining tests cover where FileStore places and
 * replaces saved XML, and how MapFolder rewrites Windows folders through a list of roots. The
 * FileStore tests share a fixture that makes a fresh temporary folder per test and removes it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "fiscal/file_store.h"
#include "fiscal/ibscbs.h"
#include "support/pki.h"
#include "unit/fiscal/sample_document.h"
#include "util/clock.h"
#include "util/log.h"

namespace tessaro::fiscal {
namespace {

using testing::M;

TEST(CalculaIBSCBSItem, ClassificationSetsRateYearsAndBase) {
  const util::Date y2026{2026, 6, 30}, y2027{2027, 1, 1}, lastDay2026{2026, 12, 31};
  IbsCbsItem hundred{M("1"), M("100")};
  struct Case {
    const char* name;
    std::optional<long long> group;
    util::Date date;
    IbsCbsItem item;
    const char* cst;
    const char* cls;
    int conj;
    const char* base;
    const char* cbsEfet;
    const char* cbs;
    const char* ufEfet;
    const char* uf;
    const char* munEfet;
    const char* mun;
    const char* ibs;
    const char* red;
  } cases[] = {
      {"no group, 2026", std::nullopt, y2026, hundred, "000", "000001", 1, "100", "0.9", "0.9", "0.1", "0.1", "0", "0", "0.1", "0"},
      {"group below the first", 999, lastDay2026, hundred, "000", "000001", 1, "100", "0.9", "0.9", "0.1", "0.1", "0", "0", "0.1", "0"},
      {"no group, 2027", std::nullopt, y2027, hundred, "000", "000001", 1, "100", "0.9", "0.9", "0.05", "0.05", "0.05", "0.05", "0.1", "0"},
      {"80% reduction", 1000200026, y2026, hundred, "200", "200026", 2, "100", "0.18", "0.18", "0.02", "0.02", "0", "0", "0.02", "80"},
      {"60% at the range start", 1000200028, y2026, hundred, "200", "200028", 2, "100", "0.36", "0.36", "0.04", "0.04", "0", "0", "0.04", "60"},
      {"60% at the range end, 2027", 1000200045, y2027, hundred, "200", "200045", 2, "100", "0.36", "0.36", "0.02", "0.02", "0.02", "0.02", "0.04", "60"},
      {"40% reduction", 1000200051, y2026, hundred, "200", "200051", 2, "100", "0.54", "0.54", "0.06", "0.06", "0", "0", "0.06", "40"},
      {"30% reduction", 1000200052, y2026, hundred, "200", "200052", 2, "100", "0.63", "0.63", "0.07", "0.07", "0", "0", "0.07", "30"},
      {"reduced to zero", 1000200001, y2026, hundred, "200", "200001", 3, "100", "0", "0", "0", "0", "0", "0", "0", "100"},
      {"reduced to zero after the table", 1000200053, y2026, hundred, "200", "200053", 3, "100", "0", "0", "0", "0", "0", "0", "0", "100"},
      {"no IBS/CBS", 1000410001, y2026, hundred, "410", "410001", 4, "0", "0", "0", "0", "0", "0", "0", "0", "0"},
      {"base with every part", std::nullopt, y2026,
       IbsCbsItem{M("3"), M("1000"), M("50"), M("20"), M("30"), M("100"), M("180"), M("20")},
       "000", "000001", 1, "800", "0.9", "7.2", "0.1", "0.8", "0", "0", "0.8", "0"},
      {"ICMS above the total", std::nullopt, y2026, IbsCbsItem{M("1"), M("100"), {}, {}, {}, {}, M("120")},
       "000", "000001", 1, "0", "0.9", "0", "0.1", "0", "0", "0", "0", "0"},
      {"values round half up", std::nullopt, y2026, IbsCbsItem{M("1"), M("0.5")},
       "000", "000001", 1, "0.5", "0.9", "0", "0.1", "0", "0", "0", "0", "0"},
      {"cents of the base", std::nullopt, y2026, IbsCbsItem{M("1"), M("155.55")},
       "000", "000001", 1, "155.55", "0.9", "1.4", "0.1", "0.16", "0", "0", "0.16", "0"},
  };
  // No group and group 999 both give CST 000 with the full rates. "ICMS above the total" expects a
  // base of 0, not a negative one. A base of 155.55 gives CBS 1.39995 → 1.40 and state IBS 0.15555
  // → 0.16.
  for (const auto& c : cases) {
    auto r = CalculaIBSCBS(c.group, c.date, c.item);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.CST, c.cst);
    EXPECT_EQ(r.CClassTrib, c.cls);
    EXPECT_EQ(r.ConjCamposXML, c.conj);
    EXPECT_EQ(r.BaseCalculo, M(c.base));
    EXPECT_EQ(r.CBSAliqEfet, M(c.cbsEfet));
    EXPECT_EQ(r.CBSValor, M(c.cbs));
    EXPECT_EQ(r.IBSUFAliqEfet, M(c.ufEfet));
    EXPECT_EQ(r.IBSUFValor, M(c.uf));
    EXPECT_EQ(r.IBSMunAliqEfet, M(c.munEfet));
    EXPECT_EQ(r.IBSMunValor, M(c.mun));
    EXPECT_EQ(r.IBSValor, M(c.ibs));
    EXPECT_EQ(r.CBSPRed, M(c.red));
    EXPECT_EQ(r.GMonoQBC, Money());
  }
}

TEST(CalculaIBSCBSItem, MonophasicFuel) {
  // For fuel the quantity 10 is the base, and the per-unit rates give 10 × 0.1 = 1 of IBS and 10 ×
  // 0.9 = 9 of CBS. The value-based base and rate stay empty.
  auto r = CalculaIBSCBS(1000620001, {2026, 1, 1}, IbsCbsItem{M("10"), M("55")});
  EXPECT_EQ(r.ConjCamposXML, 5);
  EXPECT_EQ(r.CST, "620");
  EXPECT_EQ(r.GMonoQBC, M("10"));
  EXPECT_EQ(r.GMonoAdRemIBS, M("0.1"));
  EXPECT_EQ(r.GMonoAdRemCBS, M("0.9"));
  EXPECT_EQ(r.GMonoVIBS, M("1"));
  EXPECT_EQ(r.GMonoVCBS, M("9"));
  EXPECT_EQ(r.BaseCalculo, Money());
  EXPECT_EQ(r.CBSAliq, Money());
  // 1.2345 × 0.9 = 1.11105, rounded to 1.11.
  EXPECT_EQ(CalculaIBSCBS(1000620001, {2026, 1, 1}, IbsCbsItem{M("1.2345")}).GMonoVCBS, M("1.11"));
}

TEST(CalculaIBSCBSItem, LookupErrorIsLoggedAndDefaultsApply) {
  log::Capture capture;
  int seenId = 0, seenBranch = 0;
  // Records the product id and branch it is asked for, then throws as a lost connection would.
  auto failing = [&](int id, int branch) -> std::optional<long long> {
    seenId = id;
    seenBranch = branch;
    throw std::runtime_error("conexao perdida");
  };
  auto r = CalculaIBSCBSItem(failing, 42, 3, {2026, 5, 1}, IbsCbsItem{M("1"), M("100")});
  EXPECT_EQ(seenId, 42);
  EXPECT_EQ(seenBranch, 3);
  // After the failure the result matches the ungrouped case: CST 000 and 0.9% of 100.
  EXPECT_EQ(r.CST, "000");
  EXPECT_EQ(r.CBSValor, M("0.9"));
  EXPECT_TRUE(capture.Contains(
      "CalculaIBSCBSItem - erro ao buscar FK_IBS_CBS_GRUPO_TRIB (FK_ID_DADOSPRO=42, FK_COD_FILIAL=3): conexao perdida"));
  // A lookup that succeeds passes its group on, giving ConjCamposXML 2 as in the reduced rows.
  auto found = CalculaIBSCBSItem([](int, int) { return std::optional<long long>(1000200026); }, 1, 1, {2026, 5, 1},
                                 IbsCbsItem{M("1"), M("100")});
  EXPECT_EQ(found.ConjCamposXML, 2);
}

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; the folder
    // it creates is shared with no other test.
    char tmpl[] = "/tmp/tessaro-store-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FileStoreTest, MonthlyFoldersAndTheAttachedName) {
  const std::string key = "35260311222333000181550010000010011123456783";
  FileStore monthly(dir_ + "/xml", true);
  std::string path = monthly.SaveNfe(key, "<nfeProc/>");
  // The monthly folder 202603 comes from the year and month digits of the key, the "2603" after
  // the state code 35.
  EXPECT_EQ(path, dir_ + "/xml/202603/" + key + "-nfe.xml");
  EXPECT_EQ(path, monthly.NfePath(key));
  EXPECT_EQ(testsupport::ReadFile(path), "<nfeProc/>");
  monthly.SaveNfe(key, "<nfeProc>2</nfeProc>");  // replaced, no temporary left behind
  EXPECT_EQ(testsupport::ReadFile(path), "<nfeProc>2</nfeProc>");
  std::size_t files = 0;
  // Counts regular files only, so a leftover temporary beside the XML would show up as a second
  // file.
  for (auto& e : std::filesystem::directory_iterator(dir_ + "/xml/202603")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  FileStore flat(dir_ + "/flat", false);
  EXPECT_EQ(flat.SaveNfe(key, "x"), dir_ + "/flat/" + key + "-nfe.xml");
  // A path that leaves the store, a 43-digit key and an empty key are all refused with
  // invalid_argument.
  for (const char* bad : {"../../etc/passwd", "3526031122233300018155001000001001112345678", ""})
    EXPECT_THROW(monthly.SaveNfe(bad, "x"), std::invalid_argument) << bad;
}

TEST_F(FileStoreTest, ExchangesAreUniquePerSend) {
  util::FakeClock clock(std::chrono::system_clock::from_time_t(1773580800));  // a fixed moment
  const std::string key = "35260311222333000181550010000010011123456783";
  FileStore store(dir_, true);
  std::set<std::string> paths;
  // Each round saves a request and an answer under the same key at the same fixed clock time, yet
  // all six must get different paths.
  for (int i = 0; i < 3; ++i) {
    paths.insert(store.SaveExchange(key, "env-lot", "<env>" + std::to_string(i) + "</env>"));
    paths.insert(store.SaveExchange(key, "ret-env-lot", "<ret/>"));
  }
  EXPECT_EQ(paths.size(), 6u);
  for (const auto& p : paths) {
    EXPECT_EQ(p.rfind(dir_ + "/202603/" + key + "-", 0), 0u) << p;
    EXPECT_TRUE(p.ends_with("-env-lot.xml")) << p;
  }
  EXPECT_THROW(store.SaveExchange(key, "../x", "y"), std::invalid_argument);
}

TEST(MapFolder, WindowsFoldersToLocalPaths) {
  std::vector<std::pair<std::string, std::string>> roots = {{"C:\\NFe", "/srv/nfe"}, {"D:\\", "/mnt/d"}};
  // Drive and folder match regardless of case or slash direction, and the rest of the path is
  // appended with forward slashes. A path with no matching root only has its backslashes turned
  // into slashes.
  EXPECT_EQ(MapFolder("C:\\NFe\\Monitor\\integrador\\xml", roots), "/srv/nfe/Monitor/integrador/xml");
  EXPECT_EQ(MapFolder("c:/nfe/Monitor", roots), "/srv/nfe/Monitor");
  EXPECT_EQ(MapFolder("C:\\NFeOutro\\x", roots), "C:/NFeOutro/x");  // only whole folder names match
  EXPECT_EQ(MapFolder("D:\\dados", roots), "/mnt/d/dados");
  EXPECT_EQ(MapFolder("/var/nfe", roots), "/var/nfe");
}

}  // namespace
}  // namespace tessaro::fiscal
