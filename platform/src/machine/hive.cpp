/*
 * Reads and writes registry hives in Wine's text format, and computes and applies overlays between
 * two trees of RegKey. ParseHive splits the text into lines and joins wrapped value lines. It
 * builds keys by path, values through ParseValue and escaped text through ParseString. WriteHive
 * walks the tree and writes each key with WriteKey, escaping through DumpString so that
 * ParseString reads the same text back. Each key keeps its subkeys sorted by folded name, which
 * Add maintains and Find's binary search and DiffKey's paired walk rely on. DiffOverlay records
 * what a tree adds to a base, with deletions as tombstone lines in metaLines, and ApplyOverlay
 * replays that record onto a tree.
 */
#include "machine/hive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel32/text.h"

namespace veyra::platform::detail {
namespace {

// ParseHive requires the first line to start with this text, and WriteHive writes it first.
constexpr std::string_view kSignature = "WINE REGISTRY Version 2";
// WriteKey breaks a hex line after a comma once the line passes this length.
constexpr int kWrapColumn = 76; // where a hex line is continued

// Folds key and value names: ASCII and the Latin-1 lower-case letters map to upper case, 0xF7 is
// left alone, and every other unit stays as it is. Folding never changes a name's length.
char16_t Fold16(char16_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<char16_t>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    return c;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads an escaped text up to `delimiter`; `pos` ends after the delimiter. The file is UTF-8 with
// Wine's escapes: \a \b \e \f \n \r \t \v, \x and up to four hex digits, up to three octal digits.
// Positions count the line's own bytes: a malformed sequence becomes one U+FFFD but moves past only
// the bytes it took.
bool ParseString(std::string_view line, size_t& pos, char delimiter, std::u16string& out) {
    // A multi-byte UTF-8 sequence is decoded whole and is never tested as a delimiter or a
    // backslash.
    size_t i = pos;
    auto isOctal = [&](size_t at) { return at < line.size() && line[at] >= '0' && line[at] <= '7'; };
    while (i < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0x80) {
            AppendUtf8Sequence(line, i, out);
            continue;
        }
        ++i;
        if (c == static_cast<unsigned char>(delimiter)) {
            pos = i;
            return true;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash at the very end of the line leaves the text unterminated.
        if (i >= line.size()) return false;
        c = static_cast<unsigned char>(line[i]);
        if (c >= 0x80) { // an escaped character of its own
            AppendUtf8Sequence(line, i, out);
            continue;
        }
        ++i;
        switch (c) {
        case 'a':
            out.push_back(7);
            break;
        case 'b':
            out.push_back(8);
            break;
        case 'e':
            out.push_back(27);
            break;
        case 'f':
            out.push_back(12);
            break;
        case 'n':
            out.push_back(10);
            break;
        case 'r':
            out.push_back(13);
            break;
        case 't':
            out.push_back(9);
            break;
        case 'v':
            out.push_back(11);
            break;
        case 'x': {
            unsigned v = 0;
            int n = 0;
            // Reads at most four hex digits, so "\x41b" yields the single unit 0x41B, not 'A' and
            // 'b'. For that reason DumpString pads to four digits when a hex digit follows.
            while (n < 4 && i < line.size() && HexDigit(line[i]) >= 0) {
                v = v * 16 + static_cast<unsigned>(HexDigit(line[i++]));
                ++n;
            }
            // A bare \x with no digits stands for the letter x.
            out.push_back(n == 0 ? u'x' : static_cast<char16_t>(v));
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                unsigned v = c - '0';
                for (int n = 1; n < 3 && isOctal(i); ++n)
                    v = v * 8 + static_cast<unsigned>(line[i++] - '0');
                out.push_back(static_cast<char16_t>(v));
            } else {
                out.push_back(c);
            }
        }
    }
    // Reaching the end of the line without the delimiter is a failure, and pos is then left
    // unchanged.
    return false;
}

void DumpString(std::u16string_view text, char delimiter, std::string& out) {
    // Indexed by control code. An entry other than '.' is the letter that ParseString turns back
    // into that code; the other codes are written in octal.
    static const char kEscapes[33] = ".......abtnvfr.............e....";
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        char16_t next = i + 1 < text.size() ? text[i + 1] : 0;
        char buffer[16];
        if (c > 127) {
            // When a hex digit follows, the escape is padded to four digits so that the reader
            // stops there. U+00E9 followed by 'a' becomes "\x00e9a", whereas "\xe9a" would read
            // back as 0xE9A.
            bool hexFollows = next < 128 && next && HexDigit(static_cast<char>(next)) >= 0;
            std::snprintf(buffer, sizeof buffer, hexFollows ? "\\x%04x" : "\\x%x", static_cast<unsigned>(c));
            out += buffer;
        } else if (c < 32) {
            if (kEscapes[c] != '.') {
                out += '\\';
                out += kEscapes[c];
            } else {
                // A following octal digit likewise forces three digits, since the reader takes up
                // to three.
                bool octalFollows = next >= '0' && next <= '7';
                std::snprintf(buffer, sizeof buffer, octalFollows ? "\\%03o" : "\\%o",
                              static_cast<unsigned>(c));
                out += buffer;
            }
        } else {
            // The backslash and the delimiter are escaped so that ParseString neither ends the
            // text early nor starts an escape.
            if (c == '\\' || c == static_cast<char16_t>(delimiter)) out += '\\';
            out += static_cast<char>(c);
        }
    }
}

// String data is stored as UTF-16 little-endian, and terminate appends one zero unit.
std::string Utf16Bytes(std::u16string_view text, bool terminate) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    if (terminate) out.append(2, '\0');
    return out;
}

std::u16string UnitsOf(std::string_view bytes) {
    std::u16string out;
    // An odd last byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return out;
}

// Reads pairs of hex digits separated by any mix of spaces, tabs or commas. A digit without its
// pair fails, and empty text succeeds with no bytes.
bool ParseHexBytes(std::string_view text, std::string& out) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ','))
            ++i;
        if (i >= text.size()) break;
        int hi = HexDigit(text[i]);
        int lo = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

bool ParseValue(std::string_view line, RegValue& value, std::string& error) {
    size_t pos = 0;
    // The caller passes a line that starts with '@' or '"'. '@' is the default value and leaves
    // the name empty.
    if (line[0] == '@') {
        pos = 1;
    } else {
        pos = 1;
        if (!ParseString(line, pos, '"', value.name)) {
            error = "unterminated value name";
            return false;
        }
    }
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (pos >= line.size() || line[pos] != '=') {
        error = "'=' expected after the value name";
        return false;
    }
    std::string_view data = line.substr(pos + 1);
    while (!data.empty() && data[0] == ' ')
        data.remove_prefix(1);
    DWORD type = REG_SZ;
    // "str(2):" gives a type in hex before a quoted string. strtoul reads the number, and only the
    // "):" that closes it is required.
    if (data.starts_with("str(")) {
        char* end = nullptr;
        type = static_cast<DWORD>(std::strtoul(std::string(data.substr(4)).c_str(), &end, 16));
        size_t close = data.find("):");
        if (close == std::string_view::npos) {
            error = "bad str() type";
            return false;
        }
        data = data.substr(close + 2);
    }
    if (!data.empty() && data[0] == '"') {
        std::u16string text;
        size_t p = 1;
        if (!ParseString(data, p, '"', text)) {
            error = "unterminated string";
            return false;
        }
        value.type = type;
        // Strings are stored with a terminating zero unit, which WriteKey looks for before writing
        // a value quoted.
        value.data = Utf16Bytes(text, true);
        return true;
    }
    if (data.starts_with("dword:")) {
        std::string digits(data.substr(6));
        char* end = nullptr;
        unsigned long v = std::strtoul(digits.c_str(), &end, 16);
        // The hex digits must run to the end of the line, so "dword:" alone fails. The value is
        // stored as four little-endian bytes.
        if (digits.empty() || *end != '\0') {
            error = "bad dword value";
            return false;
        }
        value.type = REG_DWORD;
        value.data.clear();
        for (int i = 0; i < 4; ++i)
            value.data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return true;
    }
    // "hex:" gives REG_BINARY, while "hex(7):" takes its type from the hex number in parentheses.
    if (data.starts_with("hex")) {
        type = REG_BINARY;
        size_t colon = data.find(':');
        if (colon == std::string_view::npos) {
            error = "bad hex value";
            return false;
        }
        if (data[3] == '(')
            type = static_cast<DWORD>(std::strtoul(std::string(data.substr(4)).c_str(), nullptr, 16));
        value.type = type;
        value.data.clear();
        if (!ParseHexBytes(data.substr(colon + 1), value.data)) {
            error = "bad hex bytes";
            return false;
        }
        return true;
    }
    error = "unknown value format";
    return false;
}

// One key's line, its stamp, class, kept lines and values; `path` is already escaped.
void WriteKey(const RegKey& key, std::string_view path, std::string& out) {
    out += "\n[";
    out += path;
    char stamp[64];
    // The key line's decimal stamp is whole seconds shifted by a fixed offset and clamped at zero,
    // while #time= carries the full tick count. ParseHive reads #time= after the key line, so the
    // exact count wins.
    uint64_t seconds = key.modified / 10000000ull;
    std::snprintf(stamp, sizeof stamp, "] %llu\n#time=%llx\n",
                  static_cast<unsigned long long>(seconds > 11644473600ull ? seconds - 11644473600ull : 0),
                  static_cast<unsigned long long>(key.modified));
    out += stamp;
    if (!key.className.empty()) {
        out += "#class=\"";
        DumpString(key.className, '"', out);
        out += "\"\n";
    }
    for (const auto& meta : key.metaLines)
        out += meta + "\n";
    for (const auto& v : key.values) {
        size_t start = out.size();
        if (v.name.empty()) {
            out += "@=";
        } else {
            out += '"';
            DumpString(v.name, '"', out);
            out += "\"=";
        }
        // String types are written quoted only when their data is whole UTF-16 units ending in a
        // zero unit. That unit is left out of the text, and ParseValue adds it back. Any other
        // data, including an odd length, falls through to hex with its type.
        bool isString = v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ;
        if (isString && v.data.size() % 2 == 0 && v.data.size() >= 2 && v.data[v.data.size() - 1] == 0 &&
            v.data[v.data.size() - 2] == 0) {
            if (v.type != REG_SZ) {
                char prefix[16];
                std::snprintf(prefix, sizeof prefix, "str(%x):", static_cast<unsigned>(v.type));
                out += prefix;
            }
            out += '"';
            // Zero units inside the text, as in REG_MULTI_SZ, come out as octal escapes.
            std::u16string units = UnitsOf(v.data);
            DumpString(std::u16string_view(units).substr(0, units.size() - 1), '"', out);
            out += "\"\n";
            continue;
        }
        // A REG_DWORD of any other size is written as hex(4) instead.
        if (v.type == REG_DWORD && v.data.size() == 4) {
            uint32_t d = 0;
            for (int i = 3; i >= 0; --i)
                d = (d << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
            char text[32];
            std::snprintf(text, sizeof text, "dword:%08x\n", d);
            out += text;
            continue;
        }
        char prefix[16];
        if (v.type == REG_BINARY)
            std::snprintf(prefix, sizeof prefix, "hex:");
        else
            std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(v.type));
        out += prefix;
        // count is the length of the current line from the value's start, so the first wrap
        // includes the name and prefix. A continuation line starts with two spaces and counts from
        // 2.
        int count = static_cast<int>(out.size() - start);
        for (size_t i = 0; i < v.data.size(); ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(v.data[i]));
            out += byte;
            count += 2;
            if (i + 1 < v.data.size()) {
                out += ',';
                // Wraps only after a comma. ParseHive joins such lines only for values, after
                // removing the backslash and the leading blanks.
                if (++count > kWrapColumn) {
                    out += "\\\n  ";
                    count = 2;
                }
            }
        }
        out += '\n';
    }
}

// Decides whether the root needs a "[]" line of its own.
bool HasOwnContent(const RegKey& key) {
    return !key.values.empty() || !key.className.empty() || !key.metaLines.empty();
}

} // namespace

// Compares unit by unit after folding, so names of different lengths never match.
bool EqualNoCase16(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold16(a[i]) != Fold16(b[i])) return false;
    return true;
}

// Splits on backslashes and drops empty parts, so "\a\\b\" gives "a" and "b", and an empty path
// gives no parts.
std::vector<std::u16string> SplitKeyPath(std::u16string_view path) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t sep = path.find(u'\\', start);
        std::u16string_view comp =
            path.substr(start, sep == std::u16string_view::npos ? std::u16string_view::npos : sep - start);
        start = sep == std::u16string_view::npos ? path.size() + 1 : sep + 1;
        if (!comp.empty()) parts.emplace_back(comp);
    }
    return parts;
}

// Returns a folded copy of the same length; Add stores it and Find compares against it.
std::u16string Folded16(std::u16string_view text) {
    std::u16string folded(text);
    for (char16_t& c : folded)
        c = Fold16(c);
    return folded;
}

namespace {
// Comparator for lower_bound over subkeys sorted by folded name.
bool FoldedLess(const std::shared_ptr<RegKey>& key, std::u16string_view folded) {
    return std::u16string_view(key->folded) < folded;
}
} // namespace

// Binary search by folded name. The returned pointer points into subkeys and becomes invalid after
// any Add or erase on this key.
const std::shared_ptr<RegKey>* RegKey::Find(std::u16string_view child) const {
    const std::u16string folded = Folded16(child);
    auto it = std::lower_bound(subkeys.begin(), subkeys.end(), std::u16string_view(folded), FoldedLess);
    return it != subkeys.end() && (*it)->folded == folded ? &*it : nullptr;
}

// Does not look for an existing child, so callers call Find first. Inserting at the lower bound
// keeps subkeys sorted by folded name. The returned reference is valid only until subkeys next
// changes.
const std::shared_ptr<RegKey>& RegKey::Add(std::u16string child, uint64_t now) {
    auto key = std::make_shared<RegKey>();
    key->folded = Folded16(child);
    auto it = std::lower_bound(subkeys.begin(), subkeys.end(), std::u16string_view(key->folded), FoldedLess);
    key->name = std::move(child);
    key->modified = now;
    key->depth = depth + 1;
    return *subkeys.insert(it, std::move(key));
}

// Linear and case-insensitive; values stay in the order they were added, which DiffValues depends
// on.
RegValue* RegKey::FindValue(std::u16string_view valueName) {
    for (auto& v : values)
        if (EqualNoCase16(v.name, valueName)) return &v;
    return nullptr;
}

const RegValue* RegKey::FindValue(std::u16string_view valueName) const {
    return const_cast<RegKey*>(this)->FindValue(valueName);
}

// Fails at the first bad line and puts its number in error. root and header keep whatever was read
// before that line.
bool ParseHive(std::string_view text, RegKey& root, std::vector<std::string>& header, std::string& error) {
    std::vector<std::string> lines;
    // Splits on '\n' and removes a trailing '\r', so CRLF files read the same.
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    if (lines.empty() || !std::string_view(lines[0]).starts_with(kSignature)) {
        error =
            "line 1: not a registry file in Wine's format (it must start with \"WINE REGISTRY Version 2\")";
        return false;
    }
    RegKey* current = nullptr;
    for (size_t n = 1; n < lines.size(); ++n) {
        std::string line = lines[n];
        // A value's data (hex bytes, as Wine wraps them) continues on the next line after a trailing
        // backslash; no other line does, so a comment or a key name ending in backslashes stays whole.
        bool isValue = !line.empty() && (line[0] == '@' || line[0] == '"');
        // isValue already requires a non-empty line before back() is read. A trailing backslash on
        // the file's last line stays in place.
        while (isValue && line.back() == '\\' && n + 1 < lines.size()) {
            line.pop_back();
            std::string_view next = lines[++n];
            while (!next.empty() && (next[0] == ' ' || next[0] == '\t'))
                next.remove_prefix(1);
            line += next;
        }
        // The number is taken after any joined lines, so an error names the last of them.
        std::string where = "line " + std::to_string(n + 1) + ": ";
        if (line.empty()) continue;
        if (line[0] == ';') {
            // Comments before the first key are kept in header and written back; later ones are
            // dropped.
            if (!current) header.push_back(line);
            continue;
        }
        if (line[0] == '[') {
            std::u16string path;
            size_t pos = 1;
            if (!ParseString(line, pos, ']', path)) {
                error = where + "unterminated key name";
                return false;
            }
            std::vector<std::u16string> names = SplitKeyPath(path);
            // Checked before any key is made, so a path that is too deep adds nothing.
            if (names.size() > kMaxKeyDepth) {
                error = where + "key deeper than " + std::to_string(kMaxKeyDepth) + " levels";
                return false;
            }
            current = &root;
            for (auto& comp : names) {
                const std::shared_ptr<RegKey>* child = current->Find(comp);
                // A key named only on the way to a deeper key is made with stamp 0 until a line of
                // its own gives one. A key named twice is found, not made again.
                current = child ? child->get() : current->Add(std::move(comp), 0).get();
            }
            // The decimal seconds after ']' are turned back into ticks; a later #time= line
            // replaces them with the exact count.
            unsigned long long seconds =
                std::strtoull(line.c_str() + std::min(pos, line.size()), nullptr, 10);
            current->modified = (seconds + 11644473600ull) * 10000000ull;
            continue;
        }
        if (line[0] == '#') {
            if (!current) {
                header.push_back(line);
            } else if (line.starts_with("#time=")) {
                current->modified = std::strtoull(line.c_str() + 6, nullptr, 16);
            } else if (line.starts_with("#class=\"")) {
                size_t pos = 8;
                current->className.clear();
                if (!ParseString(line, pos, '"', current->className)) {
                    error = where + "unterminated class name";
                    return false;
                }
            } else {
                // Other '#' lines, tombstones among them, stay with the key in their order.
                current->metaLines.push_back(line);
            }
            continue;
        }
        if (line[0] == '@' || line[0] == '"') {
            if (!current) {
                error = where + "a value before the first key";
                return false;
            }
            RegValue value;
            std::string why;
            if (!ParseValue(line, value, why)) {
                error = where + why;
                return false;
            }
            // A value named again, in any case, replaces the earlier one in its place.
            if (RegValue* existing = current->FindValue(value.name))
                *existing = std::move(value);
            else
                current->values.push_back(std::move(value));
            continue;
        }
        error = where + "unexpected text";
        return false;
    }
    return true;
}

std::string WriteHive(const RegKey& root, const std::vector<std::string>& header) {
    std::string out(kSignature);
    out += '\n';
    for (const auto& h : header)
        out += h + "\n";
    // The hive's root has a line only when it holds something itself ("[]"); every other key has
    // its own line, so that keys without values keep their stamps. A walk with a stack of its own, so
    // that the depth of the tree costs no call frames, and one escaped path that grows and shrinks.
    if (HasOwnContent(root)) WriteKey(root, "", out);
    struct Level {
        const RegKey* key;
        size_t next;       // the subkey to write next
        size_t pathLength; // of the escaped path before this key's name
    };
    std::vector<Level> stack{{&root, 0, 0}};
    std::string path;
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.key->subkeys.size()) {
            path.resize(level.pathLength);
            stack.pop_back();
            continue;
        }
        const RegKey& child = *level.key->subkeys[level.next++];
        size_t before = path.size();
        // Parts are joined by an escaped backslash, which ParseString turns into one backslash and
        // SplitKeyPath then splits on. Names are escaped with ']' as the delimiter so that a ']'
        // in a name does not end the key line.
        if (before) path += "\\\\";
        DumpString(child.name, ']', path);
        WriteKey(child, path, out);
        // The child's level remembers the path before its name, so popping that level trims the
        // path back for the next sibling. Keys come out parent first, with children in folded
        // order.
        stack.push_back({&child, 0, before});
    }
    return out;
}

// ---- overlays ----
// The walks below recurse: a tree is at most kMaxKeyDepth keys deep, whether read or made.

namespace {

// Tells apart the lines in metaLines that mark a deleted key or value.
bool IsTombstone(std::string_view line) {
    return line.starts_with(kDeletedKeyLine) || line.starts_with(kDeletedValueLine);
}

// The name is the escaped text from the end of prefix up to the next '"', as Tombstone writes it.
bool TombstoneName(std::string_view line, std::string_view prefix, std::u16string& name) {
    if (!line.starts_with(prefix)) return false;
    size_t pos = prefix.size();
    name.clear();
    return ParseString(line, pos, '"', name);
}

std::string Tombstone(std::string_view prefix, std::u16string_view name) {
    std::string line(prefix);
    DumpString(name, '"', line);
    line += '"';
    return line;
}

// Copies what `from` holds below its name into `to`, which has its name already. Tombstones of an
// overlay's key that the tree below lacks name nothing there and are left out.
void CopyInto(RegKey& to, const RegKey& from, bool dropTombstones) {
    // Subkeys are made through Add, so they stay sorted, and each copy below recurses.
    to.className = from.className;
    to.modified = from.modified;
    for (const auto& line : from.metaLines)
        if (!dropTombstones || !IsTombstone(line)) to.metaLines.push_back(line);
    to.values = from.values;
    for (const auto& sub : from.subkeys)
        CopyInto(*to.Add(sub->name, sub->modified), *sub, dropTombstones);
}

// Returns a key with name, folded name, depth and stamp but no content, for the caller to fill.
std::shared_ptr<RegKey> NamedLike(const RegKey& key) {
    auto copy = std::make_shared<RegKey>();
    copy->name = key.name;
    copy->folded = key.folded;
    copy->depth = key.depth;
    copy->modified = key.modified;
    return copy;
}

// Names are compared exactly, so a value whose name changes only in case counts as changed.
bool SameValue(const RegValue& a, const RegValue& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}

// Values keep the order they were made in, and an overlay's value takes the place of the one it
// replaces while a new one goes last. A value that sits after a new one, or before one that was ahead
// of it in base, was made again: it is deleted and written anew, so that it goes last as well.
void DiffValues(const RegKey& base, const RegKey& tree, RegKey& out) {
    // Unchanged values in an unchanged order produce nothing.
    if (base.values.size() == tree.values.size() &&
        std::equal(base.values.begin(), base.values.end(), tree.values.begin(), SameValue))
        return;
    bool appending = false;
    size_t next = 0; // the first place in base that a value keeping its place may have
    // Example: with base A,B,C and tree A,C,B', A and C keep their places and next reaches 3. B'
    // then sits before its base place, so B gets a tombstone and B' goes into out. Applying the
    // overlay deletes B and appends B', giving A,C,B'.
    for (const auto& value : tree.values) {
        const RegValue* old = base.FindValue(value.name);
        // at is read only when old is set.
        const size_t at = old ? static_cast<size_t>(old - base.values.data()) : 0;
        if (old && !appending && at >= next) {
            next = at + 1;
            if (SameValue(*old, value)) continue;
        } else {
            if (old) out.metaLines.push_back(Tombstone(kDeletedValueLine, old->name));
            appending = true;
        }
        out.values.push_back(value);
    }
    // Values that tree lacks are deleted by tombstone.
    for (const auto& value : base.values)
        if (!tree.FindValue(value.name)) out.metaLines.push_back(Tombstone(kDeletedValueLine, value.name));
}

// Fills out, a key with its name only, with what tree holds that base does not.
bool DiffKey(const RegKey& base, const RegKey& tree, RegKey& out, bool isRoot) {
    DiffValues(base, tree, out);
    // Subkeys are in the order of their folded names on both sides: one walk pairs them.
    size_t i = 0, j = 0;
    // A name found only in base is deleted, and one found only in tree is copied whole.
    while (i < base.subkeys.size() || j < tree.subkeys.size()) {
        const RegKey* b = i < base.subkeys.size() ? base.subkeys[i].get() : nullptr;
        const RegKey* t = j < tree.subkeys.size() ? tree.subkeys[j].get() : nullptr;
        auto deleted = [&] {
            out.metaLines.push_back(Tombstone(kDeletedKeyLine, b->name));
            ++i;
        };
        auto added = [&] {
            auto copy = NamedLike(*t);
            CopyInto(*copy, *t, false);
            out.subkeys.push_back(std::move(copy));
            ++j;
        };
        if (b && (!t || b->folded < t->folded)) {
            deleted();
        } else if (t && (!b || t->folded < b->folded)) {
            added();
        } else if (b->metaLines != t->metaLines || (t->className.empty() && !b->className.empty()) ||
                   (!t->modified && b->modified)) {
            // Kept lines (a link's), a class that went or a stamp that went (a key made again by an
            // overlay that names it only on the way to its subkeys) cannot be said in place: the key was
            // deleted and made again, and is written so.
            deleted();
            // The tombstone and the copy come out together. ApplyOverlay handles tombstones before
            // subkeys, so the old key goes first and the copy takes its place. ApplyOverlay cannot
            // clear a class or a stamp, which is why those cases come here.
            added();
        } else {
            auto child = NamedLike(*t);
            // The child is kept when it differs, or when its name changed only in case, a change
            // that ApplyOverlay carries over.
            if (DiffKey(*b, *t, *child, false) || b->name != t->name) out.subkeys.push_back(std::move(child));
            ++i;
            ++j;
        }
    }
    bool differs = !out.values.empty() || !out.metaLines.empty() || !out.subkeys.empty();
    // A changed class is written to out and counts as a difference.
    if (tree.className != base.className) {
        out.className = tree.className;
        differs = true;
    }
    // The root's stamp has no line of its own unless it holds something.
    if (!isRoot && tree.modified != base.modified) differs = true;
    // True when out holds anything for ApplyOverlay to do.
    return differs;
}

} // namespace

// Every key below root becomes a new RegKey, so the copy shares no keys with root.
std::shared_ptr<RegKey> CloneTree(const RegKey& root) {
    auto copy = NamedLike(root);
    CopyInto(*copy, root, false);
    return copy;
}

void ApplyOverlay(RegKey& tree, const RegKey& overlay) {
    std::u16string name;
    // Tombstones are handled first, so a key deleted and made again in one overlay ends up as the
    // copy.
    for (const auto& line : overlay.metaLines) {
        if (TombstoneName(line, kDeletedKeyLine, name)) {
            // Erased by the index that the pointer from Find gives.
            if (const std::shared_ptr<RegKey>* child = tree.Find(name))
                tree.subkeys.erase(tree.subkeys.begin() + (child - tree.subkeys.data()));
        } else if (TombstoneName(line, kDeletedValueLine, name)) {
            if (const RegValue* value = tree.FindValue(name))
                tree.values.erase(tree.values.begin() + (value - tree.values.data()));
        }
    }
    // A replaced value keeps its place and a new one goes last, as DiffValues expects.
    for (const auto& value : overlay.values) {
        if (RegValue* existing = tree.FindValue(value.name))
            *existing = value;
        else
            tree.values.push_back(value);
    }
    // An empty class or a zero stamp in the overlay leaves the tree's own as it is.
    if (!overlay.className.empty()) tree.className = overlay.className;
    if (overlay.modified) tree.modified = overlay.modified;
    for (const auto& sub : overlay.subkeys) {
        // Matched by folded name. The child takes the overlay's spelling, and ansiName is reset
        // along with it.
        if (const std::shared_ptr<RegKey>* child = tree.Find(sub->name)) {
            (*child)->name = sub->name;
            (*child)->ansiName.reset();
            ApplyOverlay(**child, *sub);
        } else {
            // The key was absent here, so its tombstones name nothing and are dropped.
            CopyInto(*tree.Add(sub->name, sub->modified), *sub, true);
        }
    }
}

bool DiffOverlay(const RegKey& base, const RegKey& tree, RegKey& overlay) {
    // Starts from an empty overlay that carries only the tree's name, folded name and stamp.
    // Returns false when tree adds nothing to base.
    overlay = RegKey{};
    overlay.name = tree.name;
    overlay.folded = tree.folded;
    overlay.modified = tree.modified;
    return DiffKey(base, tree, overlay, true);
}

} // namespace veyra::platform::detail
