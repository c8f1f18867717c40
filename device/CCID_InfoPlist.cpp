/*
 * Parses the top dictionary of a pcsc-lite Info.plist into key names and the byte spans of their
 * string values, then reads those values or rewrites them in place. TScanner turns the text into
 * tag and text tokens, and ParsePlist walks them with ReadText, ReadString and SkipElement into a
 * TPlist whose spans index the original text. Each public function parses afresh, finds its key
 * with FindKey, and cuts values out of the string it parsed or splices new text into it, so bytes
 * outside the touched span stay as they were.
 */
#include "device/CCID_InfoPlist.h"

#include "support/FW_Bytes.h"

#include <cstdio>

namespace {

struct TSpan {
    size_t Begin = 0, End = 0;
};

struct TKeyValue {
    std::string Name;
    std::vector<TSpan> Strings; // the texts of its string values
};

struct TPlist {
    std::vector<TKeyValue> Keys;
    size_t DictClose = 0; // where "</dict>" of the top dictionary begins
};

// tkEnd comes at the end of the text; tkError comes when a construct or tag never closes or a tag
// has no name. ParsePlist fails on either wherever a key, value or array element is expected.
enum TKind { tkOpen, tkClose, tkEmpty, tkText, tkEnd, tkError };

struct TToken {
    TKind Kind = tkEnd;
    std::string Name; // tag name
    size_t Begin = 0, End = 0;
};

// Tags and the text between them; comments, processing instructions and the
// document type are stepped over.
class TScanner {
public:
    explicit TScanner(const std::string& text) : text_(text) {}

    TToken Next() {
        for (;;) {
            TToken token;
            token.Begin = pos_;
            if (pos_ >= text_.size())
                return token;
            // Text runs up to the next '<' or the end and is not unescaped, so character
            // references stay as written.
            if (text_[pos_] != '<') {
                const size_t next = text_.find('<', pos_);
                pos_ = next == std::string::npos ? text_.size() : next;
                token.Kind = tkText;
                token.End = pos_;
                return token;
            }
            bool skipped = false;
            // The comment form is tried before the bare "<!" form so that a comment ends at "-->"
            // and not at the first '>' inside it. After one skip, the later calls leave the
            // position alone.
            if (!Skip("<!--", "-->", skipped) || !Skip("<?", "?>", skipped) ||
                !Skip("<!", ">", skipped))
                return Error();
            if (skipped)
                continue;
            const size_t close = text_.find('>', pos_);
            if (close == std::string::npos)
                return Error();
            std::string inner = text_.substr(pos_ + 1, close - pos_ - 1);
            pos_ = close + 1;
            token.End = pos_;
            token.Kind = tkOpen;
            if (!inner.empty() && inner.front() == '/') {
                token.Kind = tkClose;
                inner.erase(0, 1);
            } else if (!inner.empty() && inner.back() == '/') {
                // A trailing slash marks an empty element: "<string/>" becomes tkEmpty named
                // "string".
                token.Kind = tkEmpty;
                inner.pop_back();
            }
            // Attributes are cut off at the first blank: "<string id=x>" gives the name "string".
            token.Name = inner.substr(0, inner.find_first_of(" \t\r\n"));
            if (token.Name.empty())
                return Error();
            return token;
        }
    }

    // The next token that is not white space between tags.
    TToken NextMarkup() {
        for (;;) {
            TToken token = Next();
            // find_first_not_of returns npos, never below End, when the run holds only blanks, so
            // such a run is stepped over.
            if (token.Kind != tkText || text_.find_first_not_of(" \t\r\n", token.Begin) < token.End)
                return token;
        }
    }

private:
    // False when the construct opened at the position never closes.
    bool Skip(const char* open, const char* close, bool& skipped) {
        const size_t openLength = std::char_traits<char>::length(open);
        if (skipped || text_.compare(pos_, openLength, open) != 0)
            return true;
        const size_t end = text_.find(close, pos_ + openLength);
        if (end == std::string::npos)
            return false;
        pos_ = end + std::char_traits<char>::length(close);
        skipped = true;
        return true;
    }
    static TToken Error() {
        TToken token;
        token.Kind = tkError;
        return token;
    }

    const std::string& text_;
    size_t pos_ = 0;
};

bool Is(const TToken& token, TKind kind, const char* name) {
    return token.Kind == kind && token.Name == name;
}

// Steps over an element whose opening tag was just read.
bool SkipElement(TScanner& scanner) {
    // Only open and close tags change the depth; empty tags and text pass. So
    // "<dict><true/></dict>" ends at its own close tag.
    for (int depth = 1; depth > 0;) {
        const TToken token = scanner.Next();
        if (token.Kind == tkEnd || token.Kind == tkError)
            return false;
        if (token.Kind == tkOpen)
            ++depth;
        else if (token.Kind == tkClose)
            --depth;
    }
    return true;
}

// The text of an element whose opening tag ended at After, up to its
// closing tag, which must follow without markup between.
bool ReadText(TScanner& scanner, const char* name, size_t after, TSpan& span) {
    TToken token = scanner.Next();
    // With no text, the span is empty at After, so "<key></key>" reads as an empty name.
    span = {after, after};
    if (token.Kind == tkText) {
        span = {token.Begin, token.End};
        token = scanner.Next();
    }
    // Markup in place of the closing tag, a nested element included, makes the element unreadable.
    return Is(token, tkClose, name);
}

bool ReadString(TScanner& scanner, const TToken& open, std::vector<TSpan>& strings) {
    TSpan span{open.End, open.End};
    // An empty "<string/>" needs no reading and gives an empty span at its own end.
    if (open.Kind == tkOpen && !ReadText(scanner, "string", open.End, span))
        return false;
    strings.push_back(span);
    return true;
}

bool ParsePlist(const std::string& text, TPlist& plist) {
    TScanner scanner(text);
    TToken token = scanner.NextMarkup();
    // The plist wrapper is optional; the first element after it must be the top dictionary.
    if (Is(token, tkOpen, "plist"))
        token = scanner.NextMarkup();
    if (!Is(token, tkOpen, "dict"))
        return false;
    for (;;) {
        token = scanner.NextMarkup();
        if (Is(token, tkClose, "dict")) {
            // Reaching "</dict>" is the only way to succeed. The end of the text before it fails
            // the key test below, and nothing after it is looked at.
            plist.DictClose = token.Begin;
            return true;
        }
        if (!Is(token, tkOpen, "key"))
            return false;
        TSpan name;
        if (!ReadText(scanner, "key", token.End, name))
            return false;
        TKeyValue key;
        key.Name = text.substr(name.Begin, name.End - name.Begin);
        const size_t first = key.Name.find_first_not_of(" \t\r\n");
        // Blanks around the key's text are trimmed: "<key> ifdVendorID\n</key>" gives
        // "ifdVendorID". An all-blank key becomes the empty name.
        key.Name = first == std::string::npos
                       ? std::string()
                       : key.Name.substr(first, key.Name.find_last_not_of(" \t\r\n") + 1 - first);
        const TToken value = scanner.NextMarkup();
        if (value.Kind == tkOpen && value.Name == "string") {
            if (!ReadString(scanner, value, key.Strings))
                return false;
        } else if (Is(value, tkOpen, "array")) {
            // Each string element, empty or not, adds a span, and other elements are stepped over.
            // So "<array><string>0x1</string><integer>5</integer></array>" yields one string.
            for (;;) {
                const TToken element = scanner.NextMarkup();
                if (Is(element, tkClose, "array"))
                    break;
                if ((element.Kind == tkOpen || element.Kind == tkEmpty) &&
                    element.Name == "string") {
                    if (!ReadString(scanner, element, key.Strings))
                        return false;
                } else if (element.Kind == tkOpen) {
                    if (!SkipElement(scanner))
                        return false;
                } else if (element.Kind != tkEmpty) {
                    return false;
                }
            }
        } else if (value.Kind == tkEmpty && value.Name == "string") {
            key.Strings.push_back({value.End, value.End});
        } else if (value.Kind == tkOpen) {
            // Any other value element, a nested dict included, is stepped over whole, so its keys
            // never count as top-level ones.
            if (!SkipElement(scanner))
                return false;
        } else if (value.Kind != tkEmpty) {
            // Only a close tag, text, the end or an error lands here; empty elements such as
            // "<true/>" pass with no strings.
            return false;
        }
        // A key is kept even without string values, which lets ReadCcidDriverOptions tell it apart
        // from a missing key.
        plist.Keys.push_back(std::move(key));
    }
}

const TKeyValue* FindKey(const TPlist& plist, const std::string& name) {
    for (const TKeyValue& key : plist.Keys)
        if (key.Name == name)
            return &key;
    return nullptr;
}

// A hexadecimal number as the drivers write them, "0x" optional.
bool ParseHex(const std::string& text, uint32_t& value, size_t* digitsBegin = nullptr) {
    size_t pos = 0;
    // The prefix is taken only when more text follows it; digitsBegin (0 or 2) tells the caller
    // where the digits start.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        pos = 2;
    if (!ParseHexNumber(std::string_view(text).substr(pos), value))
        return false;
    if (digitsBegin)
        *digitsBegin = pos;
    return true;
}

const char* const DriverOptionsKey = "ifdDriverOptions";

} // namespace

bool ReadPlistStrings(const std::string& Text, const std::string& Key,
                      std::vector<std::string>& Values) {
    TPlist plist;
    if (!ParsePlist(Text, plist))
        return false;
    const TKeyValue* key = FindKey(plist, Key);
    if (!key)
        return false;
    // Values is cleared only once the key is found, so a failure leaves the caller's vector as it
    // was.
    Values.clear();
    for (const TSpan& span : key->Strings)
        Values.push_back(Text.substr(span.Begin, span.End - span.Begin));
    return true;
}

std::vector<std::pair<uint16_t, uint16_t>> PlistListedDevices(const std::string& Text) {
    std::vector<std::pair<uint16_t, uint16_t>> devices;
    std::vector<std::string> vendors, products;
    if (!ReadPlistStrings(Text, "ifdVendorID", vendors) ||
        !ReadPlistStrings(Text, "ifdProductID", products))
        return devices;
    // Pairs go by position and stop at the shorter list. A pair with a value above 0xFFFF is
    // dropped without shifting later ones: vendors {"0x10000","0x3A5C"} and products
    // {"0x0001","0x0002"} give only (0x3A5C, 0x0002).
    for (size_t i = 0; i < vendors.size() && i < products.size(); ++i) {
        uint32_t vendor = 0, product = 0;
        if (ParseHex(vendors[i], vendor) && ParseHex(products[i], product) && vendor <= 0xFFFF &&
            product <= 0xFFFF)
            devices.emplace_back(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product));
    }
    return devices;
}

bool ReadCcidDriverOptions(const std::string& Text, uint32_t& Options) {
    TPlist plist;
    if (!ParsePlist(Text, plist))
        return false;
    const TKeyValue* key = FindKey(plist, DriverOptionsKey);
    if (!key) {
        Options = 0;
        return true;
    }
    // A present key without a string value, an integer element say, is not understood and gives
    // false.
    if (key->Strings.empty())
        return false;
    const TSpan& span = key->Strings.front();
    // When the key holds an array, only its first string counts.
    return ParseHex(Text.substr(span.Begin, span.End - span.Begin), Options);
}

bool SetCcidDriverOptions(std::string& Text, uint32_t Bits, bool On, bool& Changed) {
    Changed = false;
    TPlist plist;
    if (!ParsePlist(Text, plist))
        return false;
    const TKeyValue* key = FindKey(plist, DriverOptionsKey);
    if (!key) {
        // Clearing bits, or setting none, on a missing key leaves the text alone, since a missing
        // key already reads as 0.
        if (!On || Bits == 0)
            return true;
        // Added as a line of its own when the top dictionary closes on one.
        char value[16];
        std::snprintf(value, sizeof value, "0x%04X", static_cast<unsigned>(Bits));
        size_t at = plist.DictClose;
        // lineStart is the newline before "</dict>". ownLine holds when only blanks and tabs lie
        // between them, as in "\n\t</dict>".
        const size_t lineStart = Text.rfind('\n', at == 0 ? 0 : at - 1);
        const bool ownLine =
            lineStart != std::string::npos && Text.find_first_not_of(" \t", lineStart + 1) == at;
        std::string entry =
            std::string("<key>") + DriverOptionsKey + "</key><string>" + value + "</string>";
        if (ownLine) {
            // On its own line, the pair goes in as two tab-indented lines before the "</dict>"
            // line, whose indentation stays; otherwise it goes inline right before "</dict>".
            at = lineStart + 1;
            entry = "\t<key>" + std::string(DriverOptionsKey) + "</key>\n\t<string>" + value +
                    "</string>\n";
        }
        Text.insert(at, entry);
        Changed = true;
        return true;
    }
    if (key->Strings.empty())
        return false;
    const TSpan span = key->Strings.front();
    const std::string old = Text.substr(span.Begin, span.End - span.Begin);
    uint32_t options = 0;
    size_t digitsBegin = 0;
    if (!ParseHex(old, options, &digitsBegin))
        return false;
    const uint32_t wanted = On ? (options | Bits) : (options & ~Bits);
    if (wanted == options)
        return true;
    // The new value in the old one's notation: prefix, width and letter case.
    const std::string digits = old.substr(digitsBegin);
    bool lower = false;
    // Lower case is kept only when the old digits hold a lowercase letter; digits alone give upper
    // case.
    for (char c : digits)
        lower = lower || (c >= 'a' && c <= 'f');
    char value[16];
    // The old digit count is a minimum width. Setting bit 0x0001 in "0x0000" gives "0x0001", and
    // clearing it in "0Xff" gives "0Xfe".
    std::snprintf(value, sizeof value, lower ? "%0*x" : "%0*X", static_cast<int>(digits.size()),
                  static_cast<unsigned>(wanted));
    Text.replace(span.Begin, span.End - span.Begin, old.substr(0, digitsBegin) + value);
    Changed = true;
    return true;
}
