// Mode list lines and the mode editor's checks.
#include "app/modeeditor.h"

#include <gtest/gtest.h>

#include "app/datastore.h"
#include "foundation/DateFunc.h"
#include "support/storefixture.h"
#include "foundation/cp1250.h"

namespace kv {
namespace {

std::int32_t D(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

TEST(ModeList, LinesLineUpUnderTheHeading) {
  const std::string sale = ModeListLine(D(1, 1, 2024), 1200, 2500, 1800);
  EXPECT_EQ(sale, "01.01.2024   Výkup          1200/MWh    2500/MWh    1800/MWh"_cp);
  const std::string battery = ModeListLine(D(15, 6, 2024), -12, 90, 1800);
  EXPECT_EQ(battery, "15.06.2024   Virt.baterie                 90/MWh    1800/MWh"_cp);
  EXPECT_EQ(ModeListLine(D(2, 3, 2025), 0, 0, 0), "02.03.2025   Výkup             0/MWh       0/MWh       0/MWh"_cp);
  EXPECT_EQ(sale.size(), battery.size());
  // Each column starts where its heading word does.
  const std::string h = ModeListHeading();
  EXPECT_EQ(h.find("Režim"_cp), sale.find("Výkup"_cp));
  EXPECT_EQ(h.find("Výkup"_cp), sale.find("1200"));
  EXPECT_EQ(h.find("Silov"), sale.find("2500"));
  EXPECT_EQ(h.find("Distr"), sale.rfind("1800"));
}

TEST(ModeList, ZeroMonthChoices) {
  const auto items = ZeroMonthItems();
  ASSERT_EQ(items.size(), 13u);
  EXPECT_EQ(items[0], "NE");
  EXPECT_EQ(items[1], "01");
  EXPECT_EQ(items[12], "12");
  EXPECT_EQ(BatteryCodeOfIndex(0), -13);
  EXPECT_EQ(BatteryCodeOfIndex(12), -12);
  EXPECT_EQ(BatteryCodeOfIndex(1), -1);
  for (int i = 0; i <= 12; ++i) EXPECT_EQ(IndexOfBatteryCode(BatteryCodeOfIndex(i)), i);
}

TEST(ModeEditor, StartValues) {
  const std::int32_t today = D(10, 8, 2024);
  const ModeEditorState fresh = ModeEditorStart(0, 0, 0, 0, today);
  EXPECT_EQ(fresh.day, today);
  EXPECT_TRUE(fresh.sale);
  EXPECT_EQ(fresh.salePrice, "0");
  EXPECT_EQ(fresh.energyPrice, "0");
  EXPECT_EQ(fresh.distrPrice, "0");

  const ModeEditorState sale = ModeEditorStart(D(1, 1, 2024), 1200, 1800, 2500, today);
  EXPECT_EQ(sale.day, D(1, 1, 2024));
  EXPECT_TRUE(sale.sale);
  EXPECT_EQ(sale.salePrice, "1200");
  EXPECT_EQ(sale.energyPrice, "2500");
  EXPECT_EQ(sale.distrPrice, "1800");
  EXPECT_EQ(sale.zeroIndex, 0);

  const ModeEditorState vb = ModeEditorStart(D(1, 1, 2024), -7, 1800, 2500, today);
  EXPECT_FALSE(vb.sale);
  EXPECT_EQ(vb.salePrice, "0");
  EXPECT_EQ(vb.zeroIndex, 7);
  EXPECT_EQ(ModeEditorStart(D(1, 1, 2024), -13, 1800, 2500, today).zeroIndex, 0);
}

TEST(ModeEditor, ChecksInTheDialogsOrder) {
  struct Row {
    bool sale;
    const char* salePrice;
    const char* energy;
    const char* distr;
    int zeroIndex;
    bool ok;
    std::string message;  // CP1250
    std::int32_t code;
  } rows[] = {
      {true, "1200", "2500", "1800", 0, true, "", 1200},
      {true, " 9999 ", "0", "0", 0, true, "", 9999},
      {true, "0", "65535", "65535", 0, true, "", 0},
      {true, "10000", "2500", "1800", 0, false, "Částka za 1 MWh je nereálně vysoká, zřejmě překlep..."_cp, 0},
      {true, "12.5", "2500", "1800", 0, false, "Částka za 1 MWh není celé číslo"_cp, 0},
      {true, "", "2500", "1800", 0, false, "Částka za 1 MWh není celé číslo"_cp, 0},
      {true, "-5", "2500", "1800", 0, false, "Částka za 1 MWh nesmí být záporná"_cp, 0},
      {true, "abc", "x", "1800", 0, false, "Částka za 1 MWh silové elektřiny není celé číslo"_cp, 0},
      {true, "1200", "2500", "18,5", 0, false, "Částka za 1 MWh distribuce není celé číslo"_cp, 0},
      {true, "1200", "65536", "1800", 0, false,
       "Částka za 1 MWh silové elektřiny musí být v rozsahu 0 až 65535"_cp, 0},
      {true, "1200", "2500", "-1", 0, false, "Částka za 1 MWh distribuce musí být v rozsahu 0 až 65535"_cp, 0},
      // The battery ignores the sale price text.
      {false, "nonsense", "2500", "1800", 0, true, "", -13},
      {false, "0", "2500", "1800", 12, true, "", -12},
      {false, "0", "2500", "1800", 3, true, "", -3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.salePrice) + "/" + r.energy + "/" + r.distr);
    ModeEditorState c;
    c.day = D(1, 2, 2024);
    c.sale = r.sale;
    c.salePrice = r.salePrice;
    c.energyPrice = r.energy;
    c.distrPrice = r.distr;
    c.zeroIndex = r.zeroIndex;
    ModeValues v;
    v.code = 777;
    std::string msg;
    EXPECT_EQ(ValidateModeEditor(c, v, msg), r.ok);
    if (r.ok) {
      EXPECT_EQ(v.code, r.code);
      EXPECT_EQ(v.day, D(1, 2, 2024));
    } else {
      EXPECT_EQ(msg, r.message);
      EXPECT_EQ(v.code, 777);  // a refusal leaves the values as they came
    }
  }
}

TEST(ModeEditor, RadioButtonsSwitchTheControls) {
  const ModeEditorEnabled sale = ModeEditorControls(false);
  EXPECT_TRUE(sale.edit1 && sale.label1);
  EXPECT_FALSE(sale.comboBox1 || sale.label5);
  const ModeEditorEnabled vb = ModeEditorControls(true);
  EXPECT_FALSE(vb.edit1 || vb.label1);
  EXPECT_TRUE(vb.comboBox1 && vb.label5);
}

TEST(ModeEditor, RecordOfAMode) {
  const SettlementModeRecord r = ModeRecordOf({D(1, 2, 2024), -12, 1800, 2500});
  EXPECT_EQ(r.OdData, D(1, 2, 2024));
  EXPECT_TRUE(r.AktVB);
  EXPECT_EQ(r.VykupMW, -12);
  EXPECT_EQ(r.NakupMW, 2500);
  EXPECT_EQ(r.DistrMW, 1800);
  EXPECT_FALSE(ModeRecordOf({D(1, 2, 2024), 0, 1, 2}).AktVB);
}

// The mode table through the editor's table steps.
class ModeTableTest : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    InitDataStore();
    OpenSettlementTable();
  }
  TBtTable& T() { return *Store().SettlementTable; }
  std::vector<std::int32_t> Days() {
    std::vector<std::int32_t> d;
    for (const auto& m : ReadModes(T())) d.push_back(m.OdData);
    return d;
  }
};

TEST_F(ModeTableTest, AddChangeAndDeleteModes) {
  EXPECT_EQ(InsertMode(T(), {D(1, 6, 2024), -12, 1700, 2900}), 0);
  EXPECT_EQ(InsertMode(T(), {D(1, 1, 2024), 1100, 1600, 2800}), 0);
  EXPECT_EQ(Days(), (std::vector<std::int32_t>{D(1, 1, 2024), D(1, 6, 2024)}));
  const auto modes = ReadModes(T());
  EXPECT_EQ(modes[1].VykupMW, -12);
  EXPECT_TRUE(modes[1].AktVB);
  EXPECT_EQ(modes[1].NakupMW, 2900);
  EXPECT_EQ(modes[1].DistrMW, 1700);
  EXPECT_FALSE(modes[0].AktVB);

  // A second mode on a day that has one is refused and changes nothing.
  EXPECT_EQ(InsertMode(T(), {D(1, 6, 2024), 500, 1, 1}), 5);
  EXPECT_EQ(ReadModes(T())[1].VykupMW, -12);

  // Moving a mode onto another mode's day is refused; the table keeps both.
  EXPECT_EQ(UpdateMode(T(), D(1, 1, 2024), {D(1, 6, 2024), 900, 1600, 2800}), 5);
  EXPECT_EQ(Days(), (std::vector<std::int32_t>{D(1, 1, 2024), D(1, 6, 2024)}));
  EXPECT_EQ(ReadModes(T())[0].VykupMW, 1100);

  // A change of day and prices moves the mode.
  EXPECT_EQ(UpdateMode(T(), D(1, 1, 2024), {D(1, 3, 2024), -13, 1650, 2850}), 0);
  EXPECT_EQ(Days(), (std::vector<std::int32_t>{D(1, 3, 2024), D(1, 6, 2024)}));
  EXPECT_EQ(ReadModes(T())[0].VykupMW, -13);
  EXPECT_EQ(ReadModes(T())[0].NakupMW, 2850);
  EXPECT_EQ(UpdateMode(T(), D(2, 3, 2024), {D(1, 3, 2024), 0, 0, 0}), 4);

  EXPECT_EQ(DeleteMode(T(), D(1, 6, 2024)), 0);
  EXPECT_EQ(DeleteMode(T(), D(1, 6, 2024)), 4);
  EXPECT_EQ(DeleteMode(T(), D(1, 3, 2024)), 0);
  EXPECT_TRUE(ReadModes(T()).empty());
}

}  // namespace
}  // namespace kv
