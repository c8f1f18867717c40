/*
 * Checks DescribeWindowsVersion, which turns a TWinVersionReadings record of the version calls'
 * results into one line of description, and the edition table behind it. The helpers build the
 * readings: Nt and Win9x fill the basic call, Kernel adds the kernel's own reading, X64Edition
 * marks a 64-bit system with an edition type, and With applies any other change to a copy. An
 * empty expected text means no description is given, as for Windows 10 read without the kernel's
 * version.
 */
#include <gtest/gtest.h>

#include "support/FW_OSVersion.h"

namespace {

// Readings of an NT-family system as the extended call reports them.
TWinVersionReadings Nt(uint32_t major, uint32_t minor, uint8_t productType, const char* csd = "") {
    TWinVersionReadings r;
    // Basic is filled positionally as Ok, Platform, Major, Minor, Build and then the service pack
    // text. Platform 2 is the value these readings use, against 1 in Win9x and 0 in the 3.xx row.
    // Extended copies Basic so that both calls agree.
    r.Basic = {true, 2, major, minor, 7601, csd};
    r.ExtendedAvailable = true;
    r.Extended = r.Basic;
    r.ProductType = productType;
    return r;
}

TWinVersionReadings Win9x(uint32_t minor, uint32_t build, const char* csd = "") {
    TWinVersionReadings r;
    // Major is 4 here; the minor and the low 16 bits of the build choose among 95, 98 and Me. No
    // extended readings are set.
    r.Basic = {true, 1, 4, minor, build, csd};
    return r;
}

// What RtlGetVersion adds: the version as the kernel knows it.
void Kernel(TWinVersionReadings& r, uint32_t major, uint32_t minor, uint32_t build,
            uint8_t productType) {
    r.RtlAvailable = true;
    r.RtlMajor = major;
    r.RtlMinor = minor;
    r.RtlBuild = build;
    r.RtlProductType = productType;
}

// Takes the readings by value and returns the changed copy, so each row starts from its helper's
// defaults. The capture-free lambdas in the table convert to the function pointer.
TWinVersionReadings With(TWinVersionReadings r, void (*change)(TWinVersionReadings&)) {
    change(r);
    return r;
}

// A 64-bit system whose GetProductInfo names the edition type.
TWinVersionReadings X64Edition(TWinVersionReadings r, uint32_t productInfoType) {
    // Wow64 being available and true gives the x64 mark from version 5.1 on. The edition type is
    // read only because ProductInfoAvailable is set.
    r.Wow64Available = r.IsWow64 = true;
    r.ProductInfoAvailable = true;
    r.ProductInfoType = productInfoType;
    return r;
}

struct Case {
    const char* name;
    TWinVersionReadings readings;
    const char* expected;
};

// These are product types as the rows pass them; the "2003 Standard" row passes 2 directly and is
// still described as a server.
const uint8_t ws = 1, server = 3;

} // namespace

TEST(OSVersion, DescriptionsFollowTheVersionRules) {
    // Windows 10 and 11 share version 10.0, so the build in the kernel's reading decides: up to
    // 21999 it is 10, and from 22000 on it is 11, as builds 19045 and 22000 show. Where the basic
    // reading gives a version the table knows, such as 6.2, that version wins over a kernel
    // reading of 10.0.
    const Case cases[] = {
        {"7 x64 Professional SP1", X64Edition(Nt(6, 1, ws, "Service Pack 1"), 48),
         "Microsoft Windows 7 x64, Professional, Service Pack 1"},
        {"XP Professional SP3", Nt(5, 1, ws, "Service Pack 3"),
         "Microsoft Windows XP, Professional Edition, Service Pack 3"},
        {"8.1 x64 with edition", X64Edition(Nt(6, 3, ws), 4),
         "Microsoft Windows 8.1 x64, Enterprise Edition"},
        {"edition type without a name", X64Edition(Nt(6, 3, ws), 34), "Microsoft Windows 8.1 x64"},
        {"edition not read when GetProductInfo is missing",
         With(Nt(6, 2, ws), [](auto& r) { r.ProductInfoType = 48; }), "Microsoft Windows 8"},
        {"later minors of 6 are 8.1", Nt(6, 4, ws), "Microsoft Windows 8.1"},
        {"10 reports its true version", Nt(10, 0, ws), ""},
        {"11", Nt(10, 0, ws, "Service Pack 1"), ""},
        {"10 from the kernel's reading",
         X64Edition(With(Nt(10, 0, ws), [](auto& r) { Kernel(r, 10, 0, 19045, ws); }), 48),
         "Microsoft Windows 10 x64, Professional (build 19045)"},
        {"10 up to build 21999", With(Nt(10, 0, ws), [](auto& r) { Kernel(r, 10, 0, 21999, ws); }),
         "Microsoft Windows 10 (build 21999)"},
        {"11 from build 22000",
         X64Edition(With(Nt(10, 0, ws), [](auto& r) { Kernel(r, 10, 0, 22000, ws); }), 4),
         "Microsoft Windows 11 x64, Enterprise Edition (build 22000)"},
        {"11 keeps a service pack text",
         With(Nt(10, 0, ws, "Service Pack 1"), [](auto& r) { Kernel(r, 10, 0, 22631, ws); }),
         "Microsoft Windows 11 (build 22631), Service Pack 1"},
        {"a server of the same kernel is no 10 or 11",
         X64Edition(With(Nt(10, 0, server), [](auto& r) { Kernel(r, 10, 0, 26100, server); }), 7),
         "Microsoft Windows Server x64, Server Standard Edition (full installation) (build 26100)"},
        {"the table wins where it knows the version the program is told",
         With(Nt(6, 2, ws), [](auto& r) { Kernel(r, 10, 0, 19045, ws); }), "Microsoft Windows 8"},
        {"a kernel version after 10.0 is not guessed",
         With(Nt(11, 0, ws), [](auto& r) { Kernel(r, 11, 0, 30000, ws); }), ""},
        {"service pack text of another kind", Nt(5, 1, ws, "Update 1"),
         "Microsoft Windows XP, Professional Edition"},
        {"basic call failed", With(Nt(6, 1, ws), [](auto& r) { r.Basic.Ok = false; }), ""},
        {"XP Home wins over media center",
         With(Nt(5, 1, ws),
              [](auto& r) {
                  // With both the suite bit and the media center metric set, the expected text is
                  // Home Edition, so the suite check comes first.
                  r.SuiteMask = 0x0200;
                  r.MetricMediaCenter = 1;
              }),
         "Microsoft Windows XP, Home Edition"},
        {"XP Media Center", With(Nt(5, 1, ws), [](auto& r) { r.MetricMediaCenter = 1; }),
         "Microsoft Windows XP, Media Center Edition"},
        {"XP Tablet PC", With(Nt(5, 1, ws), [](auto& r) { r.MetricTabletPC = 1; }),
         "Microsoft Windows XP, Tablet PC Edition"},
        {"XP Embedded", With(Nt(5, 1, ws), [](auto& r) { r.SuiteMask = 0x0040; }),
         "Microsoft Windows XP Embedded"},
        {"5.2 workstation is XP x64",
         With(Nt(5, 2, ws, "Service Pack 2"), [](auto& r) { r.Wow64Available = r.IsWow64 = true; }),
         "Microsoft Windows XP x64, Professional Edition, Service Pack 2"},
        {"2003 R2 Enterprise",
         With(Nt(5, 2, server),
              [](auto& r) {
                  // The R2 mark follows the version, and the suite bit gives the edition.
                  r.ProductNameHasR2 = true;
                  r.SuiteMask = 0x0002;
              }),
         "Microsoft Windows Server 2003 R2, Enterprise Edition"},
        {"2003 Datacenter before Enterprise",
         With(Nt(5, 2, server), [](auto& r) { r.SuiteMask = 0x0082; }),
         "Microsoft Windows Server 2003, Datacenter Edition"},
        {"2003 Web", With(Nt(5, 2, server), [](auto& r) { r.SuiteMask = 0x0400; }),
         "Microsoft Windows Server 2003, Web Edition"},
        {"2003 Standard", Nt(5, 2, 2), "Microsoft Windows Server 2003, Standard Edition"},
        {"2000 Advanced Server", With(Nt(5, 0, server), [](auto& r) { r.SuiteMask = 0x0002; }),
         "Microsoft Windows 2000 Advanced Server"},
        {"2000 Professional", Nt(5, 0, ws, "Service Pack 4"),
         "Microsoft Windows 2000, Service Pack 4"},
        {"Vista", Nt(6, 0, ws), "Microsoft Windows Vista"},
        {"Server 2008",
         With(Nt(6, 0, server),
              [](auto& r) {
                  // Server 6.0 reads its edition from GetProductInfo without the x64 mark, since
                  // Wow64 is not set here.
                  r.ProductInfoAvailable = true;
                  r.ProductInfoType = 8;
              }),
         "Microsoft Windows Server 2008, Server Datacenter Edition (full installation)"},
        {"Server 2008 R2", Nt(6, 1, server), "Microsoft Windows Server 2008 R2"},
        {"without the extended call the product type is unknown: a server",
         With(Nt(6, 1, ws), [](auto& r) { r.ExtendedAvailable = false; }),
         "Microsoft Windows Server 2008 R2"},
        {"NT 4 counts as a server; its suite is never read",
         With(Nt(4, 0, ws, "Service Pack 6"), [](auto& r) { r.SuiteMask = 0x0002; }),
         "Microsoft Windows Server 4.0, Service Pack 6"},
        {"NT 3.51", Nt(3, 51, ws), "Microsoft Windows NT 3.51"},
        {"64-bit mark only from 5.1 on",
         With(Nt(5, 0, ws), [](auto& r) { r.Wow64Available = r.IsWow64 = true; }),
         "Microsoft Windows 2000"},
        {"95", Win9x(0, 500), "Microsoft Windows 95"},
        {"95 SP1", Win9x(0, 950), "Microsoft Windows 95 SP1"},
        {"95 OSR 2", Win9x(0, 1111), "Microsoft Windows 95 OSR 2"},
        {"95 OSR 2.1 by build", Win9x(3, 1212), "Microsoft Windows 95 OSR 2.1"},
        {"95 OSR 2.1 by text B", Win9x(3, 1214, "B"), "Microsoft Windows 95 OSR 2.1"},
        {"95 OSR 2.5", Win9x(3, 1214, "C"), "Microsoft Windows 95 OSR 2.5"},
        {"98", Win9x(10, 1998), "Microsoft Windows 98"},
        {"98 SP1", Win9x(10, 2000), "Microsoft Windows 98 SP1"},
        {"98 SE", Win9x(10, 2222), "Microsoft Windows 98 SE"},
        {"Me; no service pack text outside the NT family", Win9x(90, 3000, "Service Pack 1"),
         "Microsoft Windows Me"},
        {"build uses the low 16 bits", Win9x(10, 0x10000 + 2222), "Microsoft Windows 98 SE"},
        {"3.xx", With(Win9x(0, 0), [](auto& r) { r.Basic.Platform = 0; }),
         "Microsoft Windows 3.xx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeWindowsVersion(c.readings), c.expected) << c.name;
}

// Names come from a table of edition types. Gaps in it, zero and values past its end give an empty
// string, which DescribeWindowsVersion then leaves out, as the type 34 row above shows.
TEST(OSVersion, EditionNamesCoverThePublishedTypesOnly) {
    EXPECT_STREQ(ProductInfoEditionName(1), "Ultimate Edition");
    EXPECT_STREQ(ProductInfoEditionName(33), "Server Foundation");
    EXPECT_STREQ(ProductInfoEditionName(35),
                 "Windows Server 2008 without Hyper-V for Windows Essential Server Solutions");
    EXPECT_STREQ(ProductInfoEditionName(42), "Microsoft Hyper-V Server");
    EXPECT_STREQ(ProductInfoEditionName(49), "Professional N");
    EXPECT_STREQ(ProductInfoEditionName(71), "Ultimate E");
    for (uint32_t none : {0u, 34u, 43u, 46u, 50u, 65u, 72u, 0xABCDu})
        EXPECT_STREQ(ProductInfoEditionName(none), "") << none;
}

// The result depends on the system running the test. Outside Windows the test expects a Linux
// description, so it holds only on Linux.
TEST(OSVersion, TheRunningSystemIsDescribed) {
#ifdef _WIN32
    // Windows 10 and later give "", older ones (and Wine's default) a name.
    const std::string& text = OSDescription();
    // rfind at position 0 tests for a prefix.
    EXPECT_TRUE(text.empty() || text.rfind("Microsoft Windows ", 0) == 0) << text;
#else
    EXPECT_NE(OSDescription().find("Linux"), std::string::npos) << OSDescription();
#endif
}
