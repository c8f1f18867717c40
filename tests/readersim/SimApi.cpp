/*
 * Wraps a simulated PC/SC library loaded from a path. The constructor binds every SCard entry
 * point the tests use plus ReaderSimReload and ReaderSimLastError, and sets ok_ only when all are
 * found. Load writes a scenario file and an empty trace into dir_ and points the READERSIM_
 * variables at them before asking the library to reload. Trace then reads back what the library
 * logged. The wrappers call the bound pointers directly and cast each status to uint32_t, so they
 * may be used only after ok_ is true.
 */
#include "SimApi.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "SimTrace.h"

// Forwards to BytesHex.
std::string Hex(const readersim::TBytes& bytes) {
    return BytesHex(bytes);
}

TSimApi::TSimApi(const std::string& path) {
    // When the library does not open, nothing is bound and ok_ keeps its initial value.
    if (!library_.Open(path))
        return;
    // The member's own pointer type is deduced, so each lookup is cast to that member's signature.
    // The lambda reports whether the name was found.
    auto bind = [&](auto& fn, const char* name) {
        fn = library_.Function<std::remove_reference_t<decltype(fn)>>(name);
        return fn != nullptr;
    };
#ifdef _WIN32
// On Windows, functions that take strings are looked up by their ANSI names, which carry an A
// suffix.
#define SIM_NAME(n) n "A"
#else
#define SIM_NAME(n) n
#endif
    // The && chain stops at the first missing export and leaves the rest unbound. ok_ is true only
    // when all fifteen were found.
    ok_ = bind(EstablishContext, "SCardEstablishContext") &&
          bind(ReleaseContext, "SCardReleaseContext") &&
          bind(ListReaders, SIM_NAME("SCardListReaders")) &&
          bind(GetStatusChange, SIM_NAME("SCardGetStatusChange")) &&
          bind(ConnectFn, SIM_NAME("SCardConnect")) && bind(DisconnectFn, "SCardDisconnect") &&
          bind(TransmitFn, "SCardTransmit") && bind(ControlFn, "SCardControl") &&
          bind(GetAttrib, "SCardGetAttrib") && bind(CancelFn, "SCardCancel") &&
          bind(FreeMemory, "SCardFreeMemory") && bind(Status, SIM_NAME("SCardStatus")) &&
          bind(Reconnect, "SCardReconnect") && bind(reload_, "ReaderSimReload") &&
          bind(lastError_, "ReaderSimLastError");
#undef SIM_NAME
}

long TSimApi::Load(const std::string& scenarioJson) {
    const std::string scenario = dir_.File("scenario.json");
    const std::string trace = dir_.File("trace.txt");
    std::ofstream(scenario, std::ios::binary | std::ios::trunc) << scenarioJson;
    // The trace is truncated, so Trace shows only calls made after this load.
    std::ofstream(trace, std::ios::binary | std::ios::trunc);
    // The variables are set before reload_, so the library reads the new paths.
    SetEnv("READERSIM_SCENARIO", scenario);
    SetEnv("READERSIM_TRACE", trace);
    return reload_();
}

std::string TSimApi::LastError() {
    return lastError_();
}

std::vector<std::vector<std::string>> TSimApi::Trace() const {
    std::ifstream file(dir_.File("trace.txt"), std::ios::binary);
    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(file, line)) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream in(line);
        // Splitting on tabs keeps inner empty fields, so "a\t\tb" gives {"a","","b"}, but a
        // trailing empty field is lost without the step below.
        while (std::getline(in, field, '\t'))
            fields.push_back(field);
        // A line that ends with an empty field keeps it.
        if (!line.empty() && line.back() == '\t')
            fields.emplace_back();
        lines.push_back(fields);
    }
    return lines;
}

uint32_t TSimApi::Establish(SCARDCONTEXT& context) {
    // The context is zeroed so that it stays 0 if establishing fails.
    context = 0;
    return static_cast<uint32_t>(EstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context));
}

uint32_t TSimApi::Release(SCARDCONTEXT context) {
    return static_cast<uint32_t>(ReleaseContext(context));
}

uint32_t TSimApi::List(SCARDCONTEXT context, std::vector<std::string>& names) {
    names.clear();
    DWORD length = 0;
    // The first call passes no buffer and only asks for the length the second call fills.
    auto status = static_cast<uint32_t>(ListReaders(context, nullptr, nullptr, &length));
    if (status != 0)
        return status;
    std::string buffer(length, '\x7F');
    status = static_cast<uint32_t>(ListReaders(context, nullptr, buffer.data(), &length));
    if (status != 0)
        return status;
    // The buffer is trimmed to the length the second call reports.
    buffer.resize(length);
    size_t start = 0;
    // The multi-string is split at each NUL, and empty pieces are skipped. For example, "A\0B\0\0"
    // gives {"A","B"}.
    for (size_t i = 0; i < buffer.size(); ++i) {
        if (buffer[i] == '\0') {
            if (i > start)
                names.push_back(buffer.substr(start, i - start));
            start = i + 1;
        }
    }
    return status;
}

uint32_t TSimApi::Connect(SCARDCONTEXT context, const std::string& reader, DWORD share,
                          SCARDHANDLE& card, DWORD& protocol) {
    card = 0;
    protocol = 0;
    // Direct sharing requests no protocol. Any other share requests T0 or T1.
    const DWORD preferred = share == SCARD_SHARE_DIRECT ? 0 : SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
    return static_cast<uint32_t>(
        ConnectFn(context, reader.c_str(), share, preferred, &card, &protocol));
}

uint32_t TSimApi::Disconnect(SCARDHANDLE card, DWORD disposition) {
    return static_cast<uint32_t>(DisconnectFn(card, disposition));
}

uint32_t TSimApi::Control(SCARDHANDLE card, uint32_t code, const std::string& hex, TBytes& out) {
    TBytes in;
    readersim::ParseHex(hex, in);
    // The reply buffer is 264 bytes. It is trimmed to the returned size, or emptied when the call
    // fails.
    out.assign(264, 0);
    DWORD returned = 0;
    const auto status =
        static_cast<uint32_t>(ControlFn(card, code, in.data(), static_cast<DWORD>(in.size()),
                                        out.data(), static_cast<DWORD>(out.size()), &returned));
    out.resize(status == 0 ? returned : 0);
    return status;
}

uint32_t TSimApi::Transmit(SCARDHANDLE card, DWORD protocol, const std::string& hex, TBytes& out) {
    TBytes in;
    readersim::ParseHex(hex, in);
    out.assign(264, 0);
    DWORD length = static_cast<DWORD>(out.size());
    // The send header carries the protocol from Connect, and no receive header is passed.
    SCARD_IO_REQUEST header{};
    header.dwProtocol = protocol;
    header.cbPciLength = sizeof(SCARD_IO_REQUEST);
    const auto status = static_cast<uint32_t>(TransmitFn(
        card, &header, in.data(), static_cast<DWORD>(in.size()), nullptr, out.data(), &length));
    out.resize(status == 0 ? length : 0);
    return status;
}

uint32_t TSimApi::Attrib(SCARDHANDLE card, uint32_t id, TBytes& out) {
    // The attribute buffer is 256 bytes, trimmed the same way.
    out.assign(256, 0);
    DWORD length = static_cast<DWORD>(out.size());
    const auto status = static_cast<uint32_t>(GetAttrib(card, id, out.data(), &length));
    out.resize(status == 0 ? length : 0);
    return status;
}

// states must hold n entries, and the library updates them in place.
uint32_t TSimApi::StatusChange(SCARDCONTEXT context, DWORD timeout, TReaderState* states, DWORD n) {
    return static_cast<uint32_t>(GetStatusChange(context, timeout, states, n));
}

uint32_t TSimApi::Cancel(SCARDCONTEXT context) {
    return static_cast<uint32_t>(CancelFn(context));
}
