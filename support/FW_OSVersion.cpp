/*
 * Turns raw version readings into a one-line system description: Windows readings through a rule
 * table, other systems from os-release and uname text. DescribeWindowsVersion chooses the extended
 * or the basic call and narrows it to a TState with platform, version, suite, product type and
 * edition flags. Choose maps that state to a TWinVersion, and VersionText names it. When Choose
 * finds none, DescribeKernelVersion names 10.0 kernels from the RtlGetVersion reading.
 * OSDescription takes the readings once and keeps the text in a function-local static.
 */
#include "support/FW_OSVersion.h"

namespace {

// wvUnknown is the value that sends DescribeWindowsVersion to the kernel-version path; the other
// values are only compared case by case.
enum TWinVersion {
    wvUnknown = 0,
    wv3x = 1,
    wv95 = 2,
    wv95SP1 = 3,
    wv95OSR2 = 4,
    wv95OSR21 = 5,
    wv95OSR25 = 6,
    wv98 = 7,
    wv98SP1 = 8,
    wv98SE = 9,
    wvMe = 10,
    wvNT351 = 11,
    wvNT4 = 12,
    wv2000 = 13,
    wvXP = 14,
    wv2003 = 15,
    wv2003R2 = 16,
    wvVista = 18,
    wv2008 = 19,
    wv7 = 20,
    wv2008R2 = 21,
    wv8 = 22,
    wv81 = 23,
};

// The readings narrowed to what Choose and VersionText need. Suite and ProductType stay 0 unless
// the extended call was the one chosen.
struct TState {
    uint32_t Platform = 0, Major = 0, Minor = 0, Build = 0;
    std::string CSDVersion;
    uint16_t Suite = 0;
    uint8_t ProductType = 0;
    bool Server = false, Home = false, MediaCenter = false, Tablet = false, Is64 = false;
    uint32_t Edition = 0;
};

// Platform 0 is 3.x, 1 the 9x line, 2 the NT line; r2 matters only for a 5.2 server. Example:
// Platform 1, Major 4, Minor 10 with Build 2222 gives wv98SE, Build 2000 gives wv98SP1, Build 2300
// gives wv98.
TWinVersion Choose(const TState& s, bool r2) {
    if (s.Platform == 0)
        return wv3x;
    // The 9x line requires Major 4; minors 0, 3, 10 and 90 or more are then split by build number.
    if (s.Platform == 1) {
        if (s.Major != 4)
            return wvUnknown;
        if (s.Minor == 0) {
            if (s.Build >= 950 && s.Build <= 1080)
                return wv95SP1;
            if (s.Build == 1111)
                return wv95OSR2;
            return wv95;
        }
        if (s.Minor == 3)
            return (s.Build < 1214 || s.CSDVersion == "B") ? wv95OSR21 : wv95OSR25;
        if (s.Minor == 10) {
            if (s.Build >= 1999 && s.Build <= 2182)
                return wv98SP1;
            if (s.Build == 2222)
                return wv98SE;
            return wv98;
        }
        if (s.Minor >= 90)
            return wvMe;
        return wvUnknown;
    }
    if (s.Platform != 2)
        return wvUnknown;
    switch (s.Major) {
    case 3:
        return wvNT351;
    case 4:
        return wvNT4;
    case 5:
        if (s.Minor == 0)
            return wv2000;
        // 5.2 counts as XP unless Server is set; only a 5.2 server reaches the R2 test.
        if (s.Minor == 1 || (s.Minor == 2 && !s.Server))
            return wvXP;
        if (s.Minor == 2)
            return r2 ? wv2003R2 : wv2003;
        return wvUnknown;
    case 6:
        if (s.Minor == 0)
            return s.Server ? wv2008 : wvVista;
        if (s.Minor == 1)
            return s.Server ? wv2008R2 : wv7;
        if (s.Minor == 2)
            return wv8;
        // Any 6.x minor above 2 lands here, so 6.3 and every higher minor read as 8.1.
        return wv81;
    default:
        return wvUnknown;
    }
}

// The edition suffix is computed once but used only from Vista on. XP and 2003 take their edition
// from the Home, MediaCenter and Tablet flags and suite bits, tested in the order written, so the
// first match wins. Example: a 2003 suite with both 0x0080 and 0x0002 set gives "Datacenter
// Edition".
std::string VersionText(TWinVersion v, const TState& s) {
    const std::string x64 = s.Is64 ? " x64" : "";
    std::string edition;
    // ProductInfoEditionName answers "" for a type without a name, so a first character of zero
    // means no suffix.
    if (const char* name = ProductInfoEditionName(s.Edition); *name)
        edition = std::string(", ") + name;
    switch (v) {
    case wvUnknown:
        return {};
    case wv3x:
        return "3.xx";
    case wv95:
        return "95";
    case wv95SP1:
        return "95 SP1";
    case wv95OSR2:
        return "95 OSR 2";
    case wv95OSR21:
        return "95 OSR 2.1";
    case wv95OSR25:
        return "95 OSR 2.5";
    case wv98:
        return "98";
    case wv98SP1:
        return "98 SP1";
    case wv98SE:
        return "98 SE";
    case wvMe:
        return "Me";
    case wvNT351:
        return "NT 3.51";
    case wvNT4:
        // NT 4 and 2000 names never take the " x64" suffix.
        if (!s.Server)
            return "NT 4.0";
        return (s.Suite & 0x0002) ? "Server 4.0, Enterprise Edition" : "Server 4.0";
    case wv2000:
        if (!s.Server)
            return "2000";
        if (s.Suite & 0x0080)
            return "2000 Datacenter Server";
        if (s.Suite & 0x0002)
            return "2000 Advanced Server";
        return "2000 Server";
    case wvXP: {
        std::string t = "XP" + x64;
        if (s.Home)
            return t + ", Home Edition";
        if (s.MediaCenter)
            return t + ", Media Center Edition";
        if (s.Tablet)
            return t + ", Tablet PC Edition";
        if (s.Suite & 0x0040)
            return t + " Embedded";
        return t + ", Professional Edition";
    }
    case wv2003:
    case wv2003R2: {
        std::string t = (v == wv2003R2 ? "Server 2003 R2" : "Server 2003") + x64;
        if (s.Suite & 0x0080)
            return t + ", Datacenter Edition";
        if (s.Suite & 0x4000)
            return t + ", Compute Cluster Edition";
        if (s.Suite & 0x0002)
            return t + ", Enterprise Edition";
        if (s.Suite & 0x0400)
            return t + ", Web Edition";
        return t + ", Standard Edition";
    }
    case wvVista:
        return "Vista" + x64 + edition;
    case wv2008:
        return "Server 2008" + x64 + edition;
    case wv7:
        return "7" + x64 + edition;
    case wv2008R2:
        return "Server 2008 R2" + x64 + edition;
    case wv8:
        return "8" + x64 + edition;
    case wv81:
        return "8.1" + x64 + edition;
    }
    // Covers a TWinVersion value that no case names.
    return {};
}

// Windows 10 and 11 (both 10.0 to the kernel) and the servers of their
// time, which the table above does not know: named from RtlGetVersion, with
// the table's rules for " x64", the edition and the service pack.
std::string DescribeKernelVersion(const TWinVersionReadings& r, const TState& s,
                                  const std::string& servicePack) {
    // Only a 10.0 kernel reading is named here; anything else the table does not know gives "".
    // Example: product type 1 with build 22631 gives "11", with build 19045 gives "10".
    if (!r.RtlAvailable || r.RtlMajor != 10 || r.RtlMinor != 0)
        return {};
    std::string name;
    // Any product type other than 1 is named "Server", with no year.
    if (r.RtlProductType != 1)
        name = "Server";
    else
        name = r.RtlBuild < 22000 ? "10" : "11";
    std::string text = "Microsoft Windows " + name + (s.Is64 ? " x64" : "");
    if (const char* edition = ProductInfoEditionName(s.Edition); *edition)
        text += std::string(", ") + edition;
    text += " (build " + std::to_string(r.RtlBuild) + ")";
    if (!servicePack.empty())
        text += ", " + servicePack;
    return text;
}

} // namespace

// Types 0 to 49 index the table directly, where an empty entry means no name; 66 to 71 come from
// the switch, and 50 to 65 or above 71 give "". Example: type 48 gives "Professional", 69 gives
// "Professional E", 60 gives "".
const char* ProductInfoEditionName(uint32_t type) {
    static const char* const names[] = {
        "",
        "Ultimate Edition",
        "Home Basic Edition",
        "Home Premium Edition",
        "Enterprise Edition",
        "Home Basic Edition",
        "Business Edition",
        "Server Standard Edition (full installation)",
        "Server Datacenter Edition (full installation)",
        "Small Business Server",
        "Server Enterprise Edition (full installation)",
        "Starter Edition",
        "Server Datacenter Edition (core installation)",
        "Server Standard Edition (core installation)",
        "Server Enterprise Edition (core installation)",
        "Server Enterprise Edition for Itanium-based Systems",
        "Business Edition",
        "Web Server Edition",
        "Cluster Server Edition",
        "Home Server Edition",
        "Storage Server Express Edition",
        "Storage Server Standard Edition",
        "Storage Server Workgroup Edition",
        "Storage Server Enterprise Edition",
        "Server for Small Business Edition",
        "Small Business Server Premium Edition",
        "Home Premium Edition",
        "Enterprise Edition",
        "Ultimate Edition",
        "Web Server (core installation)",
        "Windows Essential Business Server Management Server",
        "Windows Essential Business Server Security Server",
        "Windows Essential Business Server Messaging Server",
        "Server Foundation",
        "",
        "Windows Server 2008 without Hyper-V for Windows Essential Server Solutions",
        "Server Standard without Hyper-V (full installation)",
        "Server Datacenter without Hyper-V (full installation)",
        "Server Enterprise without Hyper-V (full installation)",
        "Server Datacenter without Hyper-V (core installation)",
        "Server Standard without Hyper-V (core installation)",
        "Server Enterprise without Hyper-V (core installation)",
        "Microsoft Hyper-V Server",
        "",
        "",
        "",
        "",
        "Starter N",
        "Professional",
        "Professional N",
    };
    if (type < std::size(names))
        return names[type];
    switch (type) {
    case 66:
        return "Starter E";
    case 67:
        return "Home Basic E";
    case 68:
        return "Home Premium E";
    case 69:
        return "Professional E";
    case 70:
        return "Enterprise E";
    case 71:
        return "Ultimate E";
    default:
        return "";
    }
}

// The basic call must have succeeded. The extended call replaces it for Major 5 or more when it is
// available and succeeded, and only then are suite and product type taken.
std::string DescribeWindowsVersion(const TWinVersionReadings& r) {
    if (!r.Basic.Ok)
        return {};
    TState s;
    const TWinVersionCall& call =
        (r.Basic.Major >= 5 && r.ExtendedAvailable && r.Extended.Ok) ? r.Extended : r.Basic;
    s.Platform = call.Platform;
    s.Major = call.Major;
    s.Minor = call.Minor;
    // Keeps the build's low 16 bits: 0x040A0950 becomes 0x0950, that is 2384.
    s.Build = call.Build & 0xFFFF;
    s.CSDVersion = call.CSDVersion.substr(0, 127);
    // The address comparison tells which call was chosen; the suite mask and product type belong
    // to the extended reading only.
    if (&call == &r.Extended) {
        s.Suite = r.SuiteMask;
        s.ProductType = r.ProductType;
    }
    s.Server = s.ProductType != 1;
    std::string servicePack;
    if (s.Platform == 2) {
        // rfind at position 0 is a prefix test. Only CSD text that starts with "Service Pack" is
        // appended; other text, such as "B", only steers Choose.
        if (s.CSDVersion.rfind("Service Pack", 0) == 0)
            servicePack = s.CSDVersion;
        // Only minors above 0 get these flags. They exclude each other: suite bit 0x0200 first,
        // then the media-center metric, then the tablet metric.
        if (s.Major >= 5 && s.Minor > 0) {
            s.Home = (s.Suite & 0x0200) != 0;
            s.MediaCenter = !s.Home && r.MetricMediaCenter != 0;
            s.Tablet = !s.Home && !s.MediaCenter && r.MetricTabletPC != 0;
        }
        // x64 is set only when the WOW64 query was available and answered true.
        if ((s.Major == 5 && s.Minor >= 1) || s.Major >= 6)
            s.Is64 = r.Wow64Available && r.IsWow64;
        if (s.Major >= 6 && r.ProductInfoAvailable)
            s.Edition = r.ProductInfoType;
    }
    const TWinVersion version = Choose(s, r.ProductNameHasR2);
    // An unknown version, a 10.0 kernel among them, is named from the kernel reading, which may be
    // "" as well.
    if (version == wvUnknown)
        return DescribeKernelVersion(r, s, servicePack);
    std::string text = "Microsoft Windows " + VersionText(version, s);
    if (!servicePack.empty())
        text += ", " + servicePack;
    return text;
}

// Either part may be absent. Without uname the text is PrettyName alone; without PrettyName it
// starts at the kernel name with no leading comma. Example: "Linux 6.1.0, x86_64".
std::string DescribeUnixSystem(const TUnixSystemReadings& r) {
    std::string text = r.PrettyName;
    if (r.UnameOk) {
        if (!text.empty())
            text += ", ";
        text += r.SysName + " " + r.Release + ", " + r.Machine;
    }
    return text;
}

// Function-local statics are initialised once, even across threads, so the readings are taken on
// the first call only and later changes are not seen.
const std::string& OSDescription() {
#ifdef _WIN32
    static const std::string description = DescribeWindowsVersion(platform::ReadWindowsVersion());
#else
    static const std::string description = DescribeUnixSystem(platform::ReadUnixSystem());
#endif
    return description;
}
