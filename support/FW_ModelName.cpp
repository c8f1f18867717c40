/*
 * Turns a reader's USB vendor and product IDs into the model name the program shows, and a major
 * and minor number into the version text.
 */
#include "support/FW_ModelName.h"

void GetModelName(uint16_t VendorID, uint16_t ProductID, std::string& Name) {
    Name = "Veyra";
    // Four vendor IDs share one product table. A pair found there returns at once, so the
    // vendor-specific pairs below are reached only for product IDs this table lacks.
    const bool makerOrOem =
        VendorID == 0x3A5C || VendorID == 0x03F0 || VendorID == 0x17EF || VendorID == 0x04F2;
    if (makerOrOem) {
        switch (ProductID) {
        case 0x5710:
        case 0x5712:
            Name = "Veyra 5100 F";
            return;
        case 0x5711:
            Name = "Veyra 5110 F";
            return;
        case 0x5720:
            Name = "Veyra 7100 F";
            return;
        case 0x5721:
            Name = "Veyra 7110 F";
            return;
        case 0x5723:
            Name = "Veyra 7000 F";
            return;
        case 0x5750:
            Name = "Veyra 5090 F";
            return;
        default:
            break;
        }
    }
    // Each pair here is one vendor ID with its own product IDs. Any other pair keeps the default
    // name set at the start.
    if (VendorID == 0x03F0 && (ProductID == 0x104A || ProductID == 0x114A || ProductID == 0x124A))
        Name = "Veyra 5090 F (HP)";
    else if (VendorID == 0x17EF && ProductID == 0x6055)
        Name = "Veyra 5090 F (Lenovo)";
    else if (VendorID == 0x04F2 && ProductID == 0x0967)
        Name = "Veyra 5090 F (Chicony)";
}

std::string DeviceVersion(int Major, int Minor) {
    return "V" + std::to_string(Major) + "." + std::to_string(Minor);
}
