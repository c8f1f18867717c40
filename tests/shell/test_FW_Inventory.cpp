// Which readers are listed and with what verdict, against the fake service
// in this process: each test scripts the readers it needs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/FW_Inventory.h"
#include "tests/common/ScriptedService.h"
#include "tests/update/UpdateScenario.h"

namespace {

// One scripted run: Switches become the TParams given to Build, Filter is Build's last argument,
// Listed holds the expected "name: verdict" lines in the inventory's order, and HasDFUDevice is
// what HasDFUDevice() must return.
struct TInventoryCase {
    const char* What;
    std::vector<std::string> Switches;
    bool Filter;
    std::vector<std::string> Listed; // with each one's verdict
    bool HasDFUDevice;
};

// Googletest prints a parameter through this overload, so a failing case is named by its What
// text.
void PrintTo(const TInventoryCase& Case, std::ostream* Out) {
    *Out << Case.What;
}

class Inventory : public testing::TestWithParam<TInventoryCase> {
protected:
    TScriptedService service{[] { return uint64_t{0}; }};

    // Attaches a device with the given product, serial and firmware minor, and returns it so a
    // test can script further fields, such as ReaderQuery and GenericDriver below, before the
    // monitor's Refresh reads the service.
    TScriptedDevice& Reader(const std::string& Name, uint16_t Product, const std::string& Serial,
                            uint8_t Minor) {
        TScriptedDevice& d = service.Device(Name);
        d.ProductID = Product;
        d.Serial = Serial;
        d.FirmwareMinor = Minor;
        service.Attach(d);
        return d;
    }
};

// The image is 1.5 for 5710 and 5711. Readers of every kind that matching
// must tell apart, in the order the service lists them.
TEST_P(Inventory, ListsEachDeviceOnceWithItsVerdict) {
    const TInventoryCase& c = GetParam();
    Reader("Veyra B 00 00", 0x5711, "abc1", 4);
    Reader("Veyra A 00 00", 0x5710, "ABC1", 4); // B's serial, in other case
    Reader("veyra c 00 00", 0x5710, "C3", 5);
    // Product 5790 is not one the image is for: only the unfiltered case lists it.
    Reader("Veyra Other 00 00", 0x5790, "O1", 4);
    // No case expects a line for CONTACTLESS, Kind1 or Foreign, while Plain, alike in product and
    // empty serial, is listed in all four.
    Reader("Veyra CONTACTLESS 00 00", 0x5711, "", 4);
    Reader("Veyra Plain 00 00", 0x5711, "", 4);
    Reader("Veyra Kind1 00 00", 0x5711, "", 4).ReaderQuery = {0x07, 0x01};
    Reader("Foreign Reader 00 00", 0x5710, "F1", 4).ReaderQuery = {0x6A, 0x82};
    // The reader on the generic driver is dropped only under /ic.
    Reader("Veyra Generic 00 00", 0x5710, "G1", 4).GenericDriver = true;
    service.Attach(UpdateModeDevice(service, "QDA7 DFU Adapter 00 00", 1, 3));

    TPCSC monitor(TScriptedService::MakeRaw());
    monitor.Refresh(false);
    // Worked: c reports minor 5, equal to the image's 1.5, so it is up to date, while the minor-4
    // readers would update.
    const TFirmware image = SecureImage({});
    TReaderInventory inventory;
    inventory.Build(monitor, image, TParams(c.Switches), c.Filter);
    std::vector<std::string> listed;
    for (const TReaderInventory::TEntry& e : inventory.Entries())
        listed.push_back(e.Id.Name + ": " + e.Verdict.Text());
    EXPECT_EQ(listed, c.Listed);
    // In the first and third cases the adapter is filtered out of the list yet still counts here;
    // only /id makes this false.
    EXPECT_EQ(inventory.HasDFUDevice(), c.HasDFUDevice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Inventory,
    testing::Values(
        TInventoryCase{"the image's products",
                       {},
                       true,
                       {"Veyra B 00 00: would update", "veyra c 00 00: up to date",
                        "Veyra Generic 00 00: would update", "Veyra Plain 00 00: would update"},
                       true},
        TInventoryCase{"every product",
                       {},
                       false,
                       {"QDA7 DFU Adapter 00 00: skipped: update mode",
                        "Veyra B 00 00: would update", "veyra c 00 00: up to date",
                        "Veyra Generic 00 00: would update", "Veyra Other 00 00: would update",
                        "Veyra Plain 00 00: would update"},
                       true},
        TInventoryCase{"/ignoreccid",
                       {"/ic"},
                       true,
                       {"Veyra B 00 00: would update", "veyra c 00 00: up to date",
                        "Veyra Plain 00 00: would update"},
                       true},
        TInventoryCase{"/ignoredfu",
                       {"/id"},
                       false,
                       {"Veyra B 00 00: would update", "veyra c 00 00: up to date",
                        "Veyra Generic 00 00: would update", "Veyra Other 00 00: would update",
                        "Veyra Plain 00 00: would update"},
                       false}));

} // namespace
