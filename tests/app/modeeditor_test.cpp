// Mode list lines and the mode editor's checks.
#include "app/modeeditor.h"

#include <gtest/gtest.h>

#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"

namespace kv {
namespace {

// Dates are serial dates built by DateFunc, as the editor's functions expect.
std::int32_t D(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

// Each line holds the date as dd.mm.yyyy, the mode word and three right-aligned prices per MWh. A
// battery line writes "Virt.baterie" and leaves the sale column blank, so both lines have the same
// length.
TEST(ModeList, LinesLineUpUnderTheHeading) {
  const std::string sale = ModeListLine(D(1, 1, 2024), 1200, 2500, 1800);
  EXPECT_EQ(sale, "01.01.2024   Výkup          1200/MWh    2500/MWh    1800/MWh"_cp);
  const std::string battery = ModeListLine(D(15, 6, 2024), -12, 90, 1800);
  EXPECT_EQ(battery, "15.06.2024   Virt.baterie                 90/MWh    1800/MWh"_cp);
  EXPECT_EQ(ModeListLine(D(2, 3, 2025), 0, 0, 0), "02.03.2025   Výkup             0/MWh       0/MWh       0/MWh"_cp);
  EXPECT_EQ(sale.size(), battery.size());
  // Each column starts where its heading word does.
  const std::string h = ModeListHeading();
  // The heading's "Výkup" is the sale price column, so its position is compared with where the
  // price 1200 starts.
  EXPECT_EQ(h.find("Režim"_cp), sale.find("Výkup"_cp));
  EXPECT_EQ(h.find("Výkup"_cp), sale.find("1200"));
  EXPECT_EQ(h.find("Silov"), sale.find("2500"));
  EXPECT_EQ(h.find("Distr"), sale.rfind("1800"));
}

// Index 0 ("NE") means no zeroing and maps to code -13. Indexes 1 to 12 map to -1 to -12, and the
// round trip returns each index.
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
  // A day of 0 means no mode is being edited, so the editor starts on today as a sale with every
  // price "0".
  const ModeEditorState fresh = ModeEditorStart(0, 0, 0, 0, today);
  EXPECT_EQ(fresh.day, today);
  EXPECT_TRUE(fresh.sale);
  EXPECT_EQ(fresh.salePrice, "0");
  EXPECT_EQ(fresh.energyPrice, "0");
  EXPECT_EQ(fresh.distrPrice, "0");

  // The distribution price comes before the energy price here: 1800 lands in distrPrice and 2500
  // in energyPrice.
  const ModeEditorState sale = ModeEditorStart(D(1, 1, 2024), 1200, 1800, 2500, today);
  EXPECT_EQ(sale.day, D(1, 1, 2024));
  EXPECT_TRUE(sale.sale);
  EXPECT_EQ(sale.salePrice, "1200");
  EXPECT_EQ(sale.energyPrice, "2500");
  EXPECT_EQ(sale.distrPrice, "1800");
  EXPECT_EQ(sale.zeroIndex, 0);

  // A battery code shows a sale price of "0" and selects its zeroing month. Code -13 selects index
  // 0.
  const ModeEditorState vb = ModeEditorStart(D(1, 1, 2024), -7, 1800, 2500, today);
  EXPECT_FALSE(vb.sale);
  EXPECT_EQ(vb.salePrice, "0");
  EXPECT_EQ(vb.zeroIndex, 7);
  EXPECT_EQ(ModeEditorStart(D(1, 1, 2024), -13, 1800, 2500, today).zeroIndex, 0);
}

// Sale prices run from 0 to 9999, and surrounding spaces are accepted. An empty text counts as not
// a whole number. Both other prices run from 0 to 65535. When the sale price and the energy price
// are both wrong, the energy message is the one given. A battery's code comes from the zero index:
// 0 gives -13, 12 gives -12 and 3 gives -3.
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

// Choosing the battery (true) disables the sale price controls and enables the zeroing month
// choice. Choosing a sale does the opposite.
TEST(ModeEditor, RadioButtonsSwitchTheControls) {
  const ModeEditorEnabled sale = ModeEditorControls(false);
  EXPECT_TRUE(sale.edit1 && sale.label1);
  EXPECT_FALSE(sale.comboBox1 || sale.label5);
  const ModeEditorEnabled vb = ModeEditorControls(true);
  EXPECT_FALSE(vb.edit1 || vb.label1);
  EXPECT_TRUE(vb.comboBox1 && vb.label5);
}

TEST(ModeEditor, RecordOfAMode) {
  // The values are ordered as day, code, distribution, energy. Only a negative code sets AktVB, so
  // code 0 is a sale.
  const SettlementModeRecord r = ModeRecordOf({D(1, 2, 2024), -12, 1800, 2500});
  EXPECT_EQ(r.OdData, D(1, 2, 2024));
  EXPECT_TRUE(r.AktVB);
  EXPECT_EQ(r.VykupMW, -12);
  EXPECT_EQ(r.NakupMW, 2500);
  EXPECT_EQ(r.DistrMW, 1800);
  EXPECT_FALSE(ModeRecordOf({D(1, 2, 2024), 0, 1, 2}).AktVB);
}

}  // namespace
}  // namespace kv
