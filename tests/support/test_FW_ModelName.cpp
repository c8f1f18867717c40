/*
 * Checks GetModelName against a table of vendor and product IDs. A product ID known under one
 * vendor gives the bare family name under another, and unknown pairs give it too.
 */
#include <gtest/gtest.h>

#include "support/FW_ModelName.h"

TEST(ModelName, TableByVendorAndProduct) {
    struct Case {
        uint16_t vendor, product;
        const char* name;
    };
    const Case cases[] = {
        {0x3A5C, 0x5710, "Veyra 5100 F"},
        {0x3A5C, 0x5711, "Veyra 5110 F"},
        {0x17EF, 0x5712, "Veyra 5100 F"},
        {0x04F2, 0x5720, "Veyra 7100 F"},
        {0x3A5C, 0x5721, "Veyra 7110 F"},
        {0x03F0, 0x5723, "Veyra 7000 F"},
        {0x3A5C, 0x5750, "Veyra 5090 F"},
        {0x03F0, 0x104A, "Veyra 5090 F (HP)"},
        {0x03F0, 0x114A, "Veyra 5090 F (HP)"},
        {0x03F0, 0x124A, "Veyra 5090 F (HP)"},
        {0x17EF, 0x6055, "Veyra 5090 F (Lenovo)"},
        {0x04F2, 0x0967, "Veyra 5090 F (Chicony)"},
        {0x3A5C, 0x6055, "Veyra"},
        {0x3A5C, 0x114A, "Veyra"},
        {0x1234, 0x5710, "Veyra"},
        {0x3A5C, 0x5700, "Veyra"},
    };
    for (const Case& c : cases) {
        // Starting from "stale" makes any call that leaves the name untouched fail, including for
        // pairs that should give the bare family name.
        std::string name = "stale";
        GetModelName(c.vendor, c.product, name);
        EXPECT_EQ(name, c.name) << std::hex << c.vendor << ":" << c.product;
    }
}
