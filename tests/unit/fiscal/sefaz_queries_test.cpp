// The back office's queries of the tax authority with a branch's
// certificate: an unusable certificate asks nothing and never shows its
// password; the confirmation event is signed and verifiable; the moment of
// an event carries this machine's offset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "fiscal/nfe_key.h"
#include "fiscal/sefaz_queries.h"
#include "fiscal/signer.h"
#include "support/fake_sefaz.h"
#include "support/pki.h"
#include "unit/fiscal/fiscal_test_env.h"
#include "util/clock.h"

namespace tessaro::fiscal {
namespace {

using namespace std::chrono_literals;
using testing::FakeSefaz;

class SefazQueriesTest : public ::testing::Test {
 protected:
  // The fixture's initialiser list builds fake_ from pki_, which works because pki_ is declared
  // before fake_ and so is initialised first; swapping the two declarations would hand the fake an
  // unbound reference.
  SefazQueriesTest() : pki_(testsupport::SharedPki()), fake_(pki_) {}

  // Each query object built from this config talks only to the fake authority, which is trusted
  // through the test CA bundle; exchange files are not saved, so the tests leave nothing on disk.
  NfeConfig Config(const std::string& pfx, const std::string& password) const {
    NfeConfig c;
    c.pfxPath = pfx;
    c.pfxPassword = password;
    c.schemaFolder = testing::SchemaFolder();
    c.saveExchanges = false;
    c.sefaz.uf = "SP";
    c.sefaz.ambiente = 2;
    c.sefaz.endpointOverride = fake_.BaseUrl();
    c.sefaz.caBundle = pki_.caCertFile;
    c.sefaz.connectTimeout = 5000ms;
    c.sefaz.readTimeout = 5000ms;
    return c;
  }

  const testsupport::TestPki& pki_;
  FakeSefaz fake_;
};

TEST_F(SefazQueriesTest, UnusableCertificateAsksNothing) {
  const std::string key(44, '3');
  // There are two ways a certificate can be unusable: the real legacy PFX with a wrong password,
  // and a path that does not exist with the right password. All three queries must fail in both
  // cases.
  for (const auto& [pfx, password] : {std::pair{pki_.clientPfxLegacy, std::string("senha-errada-7")},
                                      std::pair{pki_.clientPfxLegacy + ".nao-existe", pki_.password}}) {
    SefazQueries q(Config(pfx, password));
    const auto d = q.DistributionByKey(35, pki_.clientCnpj, key);
    const auto e = q.ConfirmOperation(key, pki_.clientCnpj, NowWithOffset());
    const auto r = q.RegistryLookup("SP", pki_.clientCnpj, "");
    // Every failure must carry a message, and that message must never echo the wrong password
    // given in the first case.
    for (const std::string* erro : {&d.error, &e.error, &r.error}) {
      EXPECT_FALSE(erro->empty());
      EXPECT_EQ(erro->find("senha-errada-7"), std::string::npos) << *erro;
    }
    EXPECT_EQ(d.cStat, 0);
    EXPECT_EQ(e.cStat, 0);
    EXPECT_EQ(r.cStat, 0);
  }
  // The check runs after all six calls. No request may reach the fake, so each query must give up
  // before it opens a connection when the certificate cannot be loaded.
  EXPECT_TRUE(fake_.received().empty());
}

// The event goes signed with the branch's certificate to the national
// environment, which registers it (135).
TEST_F(SefazQueriesTest, ConfirmationEventIsSignedAndRegistered) {
  SefazQueries q(Config(pki_.clientPfxLegacy, pki_.password));
  const std::string key = "35260399888777000161550010000020011123456780";
  // The offset is stored in minutes, so -180 must be written as "-03:00" in dhEvento, which is
  // what the body check below looks for.
  const DateTimeTz when{{{2026, 3, 16}, {9, 0, 0, 0}}, -180};
  const EventResult r = q.ConfirmOperation(key, pki_.clientCnpj, when);
  // The batch answer (128) and the single event's answer (135) are separate status fields, and
  // both are checked.
  EXPECT_EQ(r.cStat, 128) << r.error;
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].cStat, 135);
  EXPECT_EQ(r.events[0].tpEvento, "210200");
  const auto received = fake_.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].service, "NFeRecepcaoEvento4");
  EXPECT_NE(received[0].body.find("<dhEvento>2026-03-16T09:00:00-03:00</dhEvento>"), std::string::npos);
}

TEST(NowWithOffset, LocalTimeWithTheMachinesOffset) {
  // The caller's TZ is saved so it can be restored after the loop. Only EXPECT macros are used
  // inside the loop, so the restore always runs.
  const char* antes = std::getenv("TZ");
  const std::string salvo = antes ? antes : "";
  // The fake clock fixes the instant that NowWithOffset reads. In each zone the local fields
  // change but the instant must stay the same.
  util::FakeClock relogio(std::chrono::system_clock::from_time_t(1773580830));  // 2026-03-15 13:20:30 UTC
  for (const auto& [tz, hora, offset] : {std::tuple{"<-03>3", 10, -180}, std::tuple{"UTC0", 13, 0},
                                         std::tuple{"<+0530>-5:30", 18, 330}}) {
    // setenv alone is not enough: tzset makes the C library reread TZ before the next local-time
    // conversion. Under POSIX rules "<-03>3" gives 13 UTC minus 3 = hour 10 with offset -180, and
    // "<+0530>-5:30" gives 13:20 plus 5:30 = hour 18 with offset +330.
    setenv("TZ", tz, 1);
    tzset();
    const DateTimeTz agora = NowWithOffset();
    EXPECT_EQ(agora.offsetMinutes, offset) << tz;
    EXPECT_EQ(agora.local.time.hour, hora) << tz;
    // Converting the local time and its offset back to a time point must give exactly the fake
    // instant, so the offset and the local fields cannot disagree.
    EXPECT_EQ(ToTimePoint(agora), relogio.Get()) << tz;
  }
  if (antes)
    setenv("TZ", salvo.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace tessaro::fiscal
