// The window's start-up with simulated readers, in this process.
#include <QCheckBox>
#include <QStackedWidget>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>

#include "app/FW_Main.h"
#include "app/FW_Message.h"
#include "tests/common/ReaderSimHarness.h"
#include "tests/common/TestImages.h"
#include "ui/FW_ReaderListBox.h"

namespace {

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Opened()) << READERSIM_LIBRARY;
        image = sim.Dir().File("image.bin");
        WriteBytesToFile(image, BuildSecureImage()); // fits 5710 and 5711
        FWMessage.Interactive = false;
    }

    void Load(const std::string& scenario) { ASSERT_TRUE(sim.Load(scenario)); }

    TReaderSimHarness sim{READERSIM_LIBRARY};
    std::string image;
};

const char* const HiddenUpdateModeDevice = R"({"readers": [
  {"mode": "update", "update": {"name": "QDA7 DFU Adapter 00 00"}}]})";

} // namespace

TEST_F(MainWindow, OnlyAHiddenUpdateModeDeviceUnchecksTheFilterAtStartUp) {
    Load(HiddenUpdateModeDevice);
    TFWTestForm form({image});
    EXPECT_FALSE(form.SilentExitCode());
    EXPECT_FALSE(form.CompatibleCheckBox->isChecked());
    EXPECT_EQ(form.ReaderListBox->Items, std::vector<std::string>{"QDA7 DFU Adapter 00 00"});
    EXPECT_EQ(form.ReaderNotebook->currentWidget(), form.ListboxPage);
    EXPECT_TRUE(form.ReaderListTimer->isActive());
}

TEST_F(MainWindow, ASilentRunChecksTheFilterAgainAndLeavesTheDeviceAlone) {
    Load(HiddenUpdateModeDevice);
    TFWTestForm form({image, "/s"});
    EXPECT_TRUE(form.CompatibleCheckBox->isChecked());
    EXPECT_EQ(form.SilentExitCode(), 2);
    EXPECT_FALSE(form.ReaderListTimer->isActive());
}

TEST_F(MainWindow, MatchingReadersFillTheListAndTheUncheckedFilterShowsOthers) {
    Load(R"({"readers": [
      {"name": "Veyra A 00 00", "product_id": "5710", "serial": "S1"},
      {"name": "Veyra Other 00 00", "product_id": "5790", "serial": "S2"}]})");
    TFWTestForm form({image});
    EXPECT_EQ(form.ReaderListBox->Items, std::vector<std::string>{"Veyra A 00 00"});
    form.CompatibleCheckBox->setChecked(false);
    EXPECT_EQ(form.ReaderListBox->Items,
              (std::vector<std::string>{"Veyra A 00 00", "Veyra Other 00 00"}));
}

TEST_F(MainWindow, NoReaderShowsTheNoDevicePage) {
    Load(R"({"readers": []})");
    TFWTestForm form({image});
    EXPECT_EQ(form.ReaderNotebook->currentWidget(), form.NoDataPage);
}
